/*
 * Ties a line edit to one field of the data set's current row. Notifications from the data source
 * reach the nested link, which mostly answers by reloading the box from the field through
 * showField. In the other direction, a keystroke first asks the source for edit state and then
 * marks the text as modified; updateData later writes it to the field, either on focus loss or
 * when the link is asked for it.
 */
#include "TDBEdit.h"

#include "TApplication.h"
#include "TDataLink.h"
#include "TDataSet.h"
#include "TDataSource.h"

#include <QKeyEvent>

using db::TDataSetState;

namespace ui {

class TDBEdit::Link final : public db::TDataLink {
public:
    explicit Link(TDBEdit& e) : e_(e) {}
    void activeChanged() override { e_.showField(); }
    void dataSetChanged() override { e_.showField(); }
    void dataSetScrolled() override { e_.showField(); }
    void recordChanged(db::TField* f) override
    {
        if (!f || f == e_.field())
            e_.showField();
    }
    void editingChanged() override
    {
        // Reloads only on a return to browsing. Doing so on entry to dsEdit or dsInsert would
        // clear modified_ and drop pending text.
        if (auto* src = dataSource(); src && src->dataSet()
            && src->dataSet()->state() == TDataSetState::dsBrowse)
            e_.showField();
    }
    void updateData() override { e_.updateData(); }

private:
    TDBEdit& e_;
};

TDBEdit::TDBEdit(QObject* owner)
    : QLineEdit(qobject_cast<QWidget*>(owner)), TControl(this), link_(std::make_unique<Link>(*this))
{
    connect(this, &QLineEdit::textEdited, this, [this] { guarded([&] { onTextEdited(); }); });
    applyLayout();
}

TDBEdit::~TDBEdit() { link_->setDataSource(nullptr); }

db::TDataSource* TDBEdit::dataSource() const { return link_->dataSource(); }
void TDBEdit::setDataSource(db::TDataSource* ds) { link_->setDataSource(ds); }

void TDBEdit::setDataField(const QString& name)
{
    dataField_ = name;
    // A screen reader names the box after the field it edits.
    setAccessibleName(name);
    showField();
}

db::TField* TDBEdit::field() const
{
    db::TDataSource* src = dataSource();
    db::TDataSet* ds = src ? src->dataSet() : nullptr;
    if (!ds || !ds->active())
        return nullptr;
    return ds->findField(dataField_.toStdString());
}

void TDBEdit::showField()
{
    showing_ = true;
    const db::TField* f = field();
    const db::TDataSet* ds = f ? &f->dataSet() : nullptr;
    const QString text = f && ds->windowSize() > 0 ? f->asString() : QString();
    // QLineEdit::setText moves the cursor to the end and clears the undo history, so equal text is
    // left alone.
    if (text != this->text())
        setText(text);
    modified_ = false;
    // Without a field to show there is nothing to type into; the box stays a tab stop.
    setReadOnly(f == nullptr && dataSource() != nullptr);
    showing_ = false;
}

void TDBEdit::onTextEdited()
{
    if (showing_)
        return;
    db::TDataSource* src = dataSource();
    db::TField* f = field();
    if (!src || !f)
        return;
    // Saved before edit(), whose notifications can run showField and replace both text and cursor.
    const QString typed = text();
    const int cursor = cursorPosition();
    try {
        src->edit();
    } catch (...) {
        showField();
        throw;
    }
    db::TDataSet& ds = f->dataSet();
    if (ds.state() != TDataSetState::dsEdit && ds.state() != TDataSetState::dsInsert) {
        showField();
        return;
    }
    // Entering edit state shows the row again; the user's text stays.
    if (text() != typed) {
        setText(typed);
        setCursorPosition(cursor);
    }
    // Set last, because any showField run during edit() resets it.
    modified_ = true;
}

void TDBEdit::updateData()
{
    if (!modified_)
        return;
    if (db::TField* f = field()) {
        const QString typed = text();
        // If this throws, modified_ stays true and the next updateData tries the same text again.
        f->setAsString(typed);
        modified_ = false;
        if (text() != typed)
            setText(typed);
    }
}

void TDBEdit::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape && modified_) {
        // Restores the text but leaves the data set's state alone; with modified_ now false, a
        // second Escape goes to QLineEdit.
        showField();
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void TDBEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    guarded([&] { updateData(); });
}

} // namespace ui
