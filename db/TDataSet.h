#pragma once

#include "Cursor.h"
#include "DbTypes.h"
#include "RowWindow.h"
#include "TField.h"
#include "TRowSource.h"

#include <QObject>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace db {

class TDataSource;
class TPendingBuffer;

// A set of rows with one current row and a state (closed, browse, edit,
// insert), and the operations users drive it with. This class owns the state
// machine and the window of rows around the current row; TTable and TQuery
// supply the rows (a cursor) and store them (the do* hooks).
//
// The window holds at most bufferCount() rows, the largest number that a
// linked control shows; nothing beyond it is read. Moving past either end of
// the window reads the next rows by position.
class TDataSet : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool Active READ active WRITE setActive)
    Q_PROPERTY(QString Name READ objectName WRITE setObjectName)

public:
    explicit TDataSet(QObject* owner = nullptr);
    ~TDataSet() override;

    std::string name() const { return objectName().toStdString(); }
    TDataSetState state() const { return state_; }
    bool active() const { return state_ != TDataSetState::dsInactive; }
    void setActive(bool on);

    // The form reader calls these around setting the properties: a data set
    // whose Active is set opens when its load has finished, not before its
    // links are resolved.
    Q_INVOKABLE void loading();
    Q_INVOKABLE void loaded();

    // Operations. Each raises EDatabaseError or EDBEngineError on failure and
    // leaves the data set in the state it had before the call.
    void open();
    void close();
    void first();
    void last();
    void next();
    void prior();
    // Moves by n rows (negative: backwards); returns how many rows it moved.
    // A step of any size reads only the rows it passes, a page at a time.
    int moveBy(int n);
    // Makes the row at this fraction of the key range current (0 the first
    // row, 1 the last): a jump of the grid's scroll bar.
    void moveToFraction(double fraction);
    void insert();
    // A new row after the last row (the grid's Down key on the last row).
    void append();
    void edit();
    void post();
    void cancel();
    void remove();
    void refresh();
    // Settles the current row: posts it when a field was changed, cancels otherwise.
    void checkBrowseMode();
    // Asks the linked controls to hand over what they still hold.
    void updateRecord();

    bool bof() const { return window_.bof(); }
    bool eof() const { return window_.eof(); }
    bool isEmpty() const { return window_.empty(); }
    // The current row is known to be the first (last) row of the data set.
    bool atFirstRow() const { return window_.atFirstRow(); }
    bool atLastRow() const { return window_.atLastRow(); }
    // The user changed a field of the row being edited or inserted.
    bool modified() const { return modified_; }
    // The changes that closing would lose: those waiting in the pending-change
    // buffer, and the row being edited or inserted when a field was changed.
    // Call updateRecord() first, so that what a control still holds counts.
    size_t unsavedChanges() const;
    virtual bool canModify() const { return active(); }
    // The refusal of a change to a data set that cannot be modified.
    virtual std::string readOnlyText() const { return "Cannot modify a read-only dataset"; }

    // The table changed since the rows were read (another program's commit,
    // or a write of another data set of this program), as far as the data
    // set has learnt: its grid says so. Nothing is reread by itself; a
    // refresh or opening again clears it.
    bool stale() const { return stale_; }

    // Position of the current row in the key range, 0..1, for a scroll bar.
    double positionFraction() const;

    // Fields: every column the table or query delivers, in order.
    const std::vector<std::unique_ptr<TField>>& fields() const { return fields_; }
    TField* findField(const std::string& name) const;
    // As findField, but a missing field is an error naming the data set.
    TField& fieldByName(const std::string& name) const;

    // The window of rows, top to bottom, and the current row in it.
    int windowSize() const { return window_.size(); }
    int activeIndex() const { return window_.current(); }
    const Row& windowRow(int i) const { return window_.row(i); }
    // Makes row i of the window current (a click in the grid).
    void setActiveIndex(int i);
    // As many rows as the most demanding of its links shows; the window holds that many.
    int bufferCount() const { return window_.capacity(); }

    // Values of the current row, used by TField.
    const engine::Value& currentValue(int field) const;
    const engine::Value& currentOldValue(int field) const;
    void setFieldValue(int field, const engine::Value& v);

    const std::vector<TDataSource*>& dataSources() const { return sources_; }

protected:
    // The first step of an open, which waits for nothing: a database that
    // is reached over a network begins to connect, so that the linked
    // controls make ready meanwhile what needs no rows.
    virtual void doStartOpening() {}
    // Opens the result: sets cursor_ and returns the columns' descriptions.
    virtual void doOpen() = 0;
    virtual void doClose() {}
    // After an open has read its first rows: the data set is open.
    virtual void doOpened() {}
    // Stores the row being edited (inserting: a new row). May update the row:
    // its key, its values as stored, its position and status.
    virtual void doStore(Row& row, bool inserting, const std::vector<bool>& changed) = 0;
    virtual void doDelete(Row& row) = 0;
    // The values a new row starts with.
    virtual std::vector<engine::Value> newRowValues() { return std::vector<engine::Value>(fields_.size()); }
    virtual const TPendingBuffer* pendingBuffer() const { return nullptr; }
    // The rows were read again from the table (a refresh).
    virtual void doReread() {}
    // Marks the rows as old (or current again) and tells the linked controls.
    void setStale(bool on);
    // Reads the window again around `pos` (the current row's place after a
    // store that moved it, or after an apply), keeping the current row's
    // index on screen where the rows allow.
    void resyncAround(const RowPos& pos, bool inclusive = true);
    void notifyDataSetChanged();
    void notifyRowsSettled();
    void notifyEditingChanged();
    void notifyRecordChanged(TField* field);
    // An error about this data set: "Name: text".
    [[noreturn]] void fail(const std::string& text) const;
    void setFieldsFromCursor(const std::vector<bool>& required = {});
    const TRowSource& source() const { return *source_; }
    RowWindow& window() { return window_; }
    // The data set is being read from a form description and opens once it is loaded.
    bool opensWhenLoaded() const { return streaming_ && activeWhenLoaded_; }

    std::unique_ptr<engine::Cursor> cursor_;

private:
    friend class TDataSource;
    friend class TDataLink;
    void addDataSource(TDataSource* s);
    void removeDataSource(TDataSource* s);
    void updateBufferCount();
    void notifyScrolled();
    void notifyActiveChanged();
    void checkActive() const;
    void setState(TDataSetState s);
    Row newRow(const RowPos& pos);
    void enterInsertState();

    TDataSetState state_ = TDataSetState::dsInactive;
    bool streaming_ = false;
    bool activeWhenLoaded_ = false;
    std::vector<std::unique_ptr<TField>> fields_;
    std::unique_ptr<TRowSource> source_;
    RowWindow window_;
    bool modified_ = false;
    bool stale_ = false;
    std::vector<bool> changed_;
    std::optional<Row> editOriginal_;
    std::vector<TDataSource*> sources_;
};

} // namespace db
