/*
 * Keeps three parties in step: controls' links, the source they hang on, and the data set behind
 * it. Each attach or detach updates the other side's list first and then lets the data set recount
 * its row buffer. Links hear of a new data set or a changed enabled flag through activeChanged().
 */
#include "TDataSource.h"

#include "TDataLink.h"
#include "TDataSet.h"

#include <algorithm>

namespace db {

TDataLink::~TDataLink()
{
    if (source_)
        source_->removeLink(this);
}

void TDataLink::setDataSource(TDataSource* source)
{
    if (source_ == source)
        return;
    if (source_)
        source_->removeLink(this);
    source_ = source;
    if (source_)
        source_->addLink(this);
    activeChanged();
}

void TDataLink::setBufferCount(int n)
{
    // A count of 0 or less becomes 1, so a link asks for at least one row.
    bufferCount_ = std::max(1, n);
    if (source_ && source_->dataSet())
        source_->dataSet()->updateBufferCount();
}

TDataSource::TDataSource(QObject* owner) : QObject(owner) {}

TDataSource::~TDataSource()
{
    setDataSet(nullptr);
    // Iterates over a copy, because setDataSource(nullptr) calls removeLink(), which erases from
    // links_.
    for (TDataLink* l : std::vector<TDataLink*>(links_))
        l->setDataSource(nullptr);
}

void TDataSource::setDataSet(TDataSet* ds)
{
    if (dataSet_ == ds)
        return;
    if (dataSet_)
        dataSet_->removeDataSource(this);
    dataSet_ = ds;
    if (dataSet_)
        dataSet_->addDataSource(this);
    for (TDataLink* l : std::vector<TDataLink*>(links_))
        l->activeChanged();
}

void TDataSource::setEnabled(bool on)
{
    enabled_ = on;
    for (TDataLink* l : std::vector<TDataLink*>(links_))
        l->activeChanged();
}

void TDataSource::edit()
{
    if (autoEdit_ && dataSet_ && dataSet_->state() == TDataSetState::dsBrowse)
        dataSet_->edit();
}

void TDataSource::addLink(TDataLink* link)
{
    links_.push_back(link);
    if (dataSet_)
        dataSet_->updateBufferCount();
}

void TDataSource::removeLink(TDataLink* link)
{
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    if (dataSet_)
        dataSet_->updateBufferCount();
}

} // namespace db
