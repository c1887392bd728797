#pragma once

#include "TControl.h"
#include "TDataSource.h"

#include <QLineEdit>
#include <memory>

namespace db {
class TField;
}

namespace ui {

// An edit box for one field of the current row. It follows the current row;
// typing puts the data set into edit state (through the data source's
// AutoEdit); the typed text becomes the field's value when the box is left,
// or when the data set settles or posts and asks for it. Escape restores the
// field's value.
class TDBEdit : public QLineEdit, public TControl {
    Q_OBJECT
    T_CONTROL_PROPERTIES
    T_WINCONTROL_PROPERTIES
    Q_PROPERTY(db::TDataSource* DataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(QString DataField READ dataField WRITE setDataField)
    Q_PROPERTY(bool ReadOnly READ isReadOnly WRITE setReadOnly)

public:
    Q_INVOKABLE explicit TDBEdit(QObject* owner = nullptr);
    ~TDBEdit() override;

    db::TDataSource* dataSource() const;
    void setDataSource(db::TDataSource* ds);
    QString dataField() const { return dataField_; }
    void setDataField(const QString& name);
    db::TField* field() const;
    // The user typed something that has not reached the field yet.
    bool modified() const { return modified_; }

    // Hands the typed text over to the field (throws when it cannot become
    // the field's value).
    void updateData();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    class Link;
    void showField();
    void onTextEdited();

    std::unique_ptr<Link> link_;
    QString dataField_;
    bool modified_ = false;
    bool showing_ = false;
};

} // namespace ui
