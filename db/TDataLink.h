#pragma once

namespace db {

class TDataSource;
class TField;

// What a control linked to a data source hears from the data set, and the one
// thing the data set asks of it. All calls come synchronously from inside a
// data set operation; an exception thrown by updateData() ends that operation.
class TDataLink {
public:
    virtual ~TDataLink();

    TDataSource* dataSource() const { return source_; }
    void setDataSource(TDataSource* source);

    // How many rows the control shows at once; the data set keeps at least the
    // largest such window of rows around its current row.
    int bufferCount() const { return bufferCount_; }
    void setBufferCount(int n);

    // The data set is about to open and may wait for its database first:
    // what the control can make ready without rows (its fonts) is made now.
    virtual void opening() {}
    // The data set opened or closed, or the link moved to another data set.
    virtual void activeChanged() {}
    // The rows in the window changed (a reread, an insert, a delete, a jump).
    virtual void dataSetChanged() {}
    // The current row moved inside the window or the window slid by rows.
    virtual void dataSetScrolled() {}
    // Rows of the window changed their status (their pending changes were
    // applied), not their values nor their places.
    virtual void rowsSettled() { dataSetChanged(); }
    // A field of the current row changed value; nullptr: the whole row.
    virtual void recordChanged(TField* field) { (void)field; }
    // The data set entered or left edit or insert state.
    virtual void editingChanged() {}
    // The data set learnt that its table changed since its rows were read,
    // or its rows were read again (TDataSet::stale()).
    virtual void staleChanged() {}
    // Hand over what the control still holds (typed text, an open cell editor)
    // before the data set settles, posts or applies.
    virtual void updateData() {}

private:
    TDataSource* source_ = nullptr;
    int bufferCount_ = 1;
};

} // namespace db
