#pragma once

#include "TDataSet.h"

#include <QObject>
#include <QPointer>
#include <vector>

namespace db {

class TDataLink;

// The link between one data set and the controls that show it. With AutoEdit
// on (the default) a control that starts changing a value puts a browsing data
// set into edit state through edit().
class TDataSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(db::TDataSet* DataSet READ dataSet WRITE setDataSet)
    Q_PROPERTY(bool AutoEdit READ autoEdit WRITE setAutoEdit)
    Q_PROPERTY(bool Enabled READ enabled WRITE setEnabled)
    Q_PROPERTY(QString Name READ objectName WRITE setObjectName)

public:
    Q_INVOKABLE explicit TDataSource(QObject* owner = nullptr);
    ~TDataSource() override;

    TDataSet* dataSet() const { return dataSet_; }
    void setDataSet(TDataSet* ds);
    bool autoEdit() const { return autoEdit_; }
    void setAutoEdit(bool on) { autoEdit_ = on; }
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);

    // A control is about to change a value: put the data set into edit state
    // when it browses and AutoEdit is on.
    void edit();

    const std::vector<TDataLink*>& links() const { return links_; }

private:
    friend class TDataLink;
    friend class TDataSet;
    void addLink(TDataLink* link);
    void removeLink(TDataLink* link);

    QPointer<TDataSet> dataSet_;
    bool autoEdit_ = true;
    bool enabled_ = true;
    std::vector<TDataLink*> links_;
};

} // namespace db
