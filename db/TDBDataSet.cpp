#include "TDBDataSet.h"

#include "EDatabaseError.h"
#include "SqlParams.h"

#include <QCoreApplication>
#include <QTimer>

namespace db {

TDBDataSet::TDBDataSet(QObject* owner) : TDataSet(owner) {}

void TDBDataSet::setDatabaseName(const QString& alias)
{
    if (alias == databaseName_)
        return;
    close();
    databaseName_ = alias;
    conn_.reset();
    // A form's data set opens once the whole form is read: its server
    // starts the session meanwhile.
    if (opensWhenLoaded())
        engine::Connection::startConnecting(alias.toStdString());
}

void TDBDataSet::doStartOpening()
{
    if (!conn_)
        engine::Connection::startConnecting(databaseName_.toStdString());
}

std::shared_ptr<engine::Connection> TDBDataSet::connection()
{
    if (!conn_)
        conn_ = engine::Connection::forAlias(databaseName_.toStdString());
    return conn_;
}

void TDBDataSet::attachLiveCursor(std::unique_ptr<engine::TableCursor> cursor)
{
    liveCursor_ = cursor.get();
    cursor_ = std::move(cursor);
    writer_.reset();
    defaults_.reset();
    defaultsSql_.clear();
    readOnly_ = false;
    whyReadOnly_.clear();
}

void TDBDataSet::attachReadOnlyCursor(std::unique_ptr<engine::Cursor> cursor, std::string why)
{
    liveCursor_ = nullptr;
    cursor_ = std::move(cursor);
    writer_.reset();
    defaults_.reset();
    defaultsSql_.clear();
    readOnly_ = true;
    whyReadOnly_ = std::move(why);
}

void TDBDataSet::describeFields()
{
    if (!liveCursor_) {
        setFieldsFromCursor();
        return;
    }
    // The columns as the first page described them; what the table says of
    // each (required, its default) from the table's definition.
    const engine::TableInfo& table = liveCursor_->table();
    std::vector<std::string> names;
    std::vector<bool> required;
    std::string defaults;
    bool anyDefault = false;
    for (const auto& col : liveCursor_->columns()) {
        names.push_back(col.name);
        const engine::ColumnInfo* info = nullptr;
        for (const auto& c : table.columns)
            if (engine::sameName(c.name, col.name))
                info = &c;
        required.push_back(info && info->notNull && !info->hasDefault && !info->primaryKey);
        defaults += defaults.empty() ? "SELECT " : ", ";
        // The table's own DEFAULT expressions, evaluated when a row is started.
        defaults += info && info->hasDefault ? "(" + info->defaultSql + ")" : std::string("NULL");
        anyDefault = anyDefault || (info && info->hasDefault);
    }
    const std::string selectList = liveCursor_->select().selectList;
    writer_ = std::make_unique<TRowWriter>(conn_, table, names, selectList);
    setFieldsFromCursor(required);
    // Prepared when the first row is started: most tables have no defaults,
    // and a data set that only shows rows never needs them.
    defaults_.reset();
    defaultsSql_ = anyDefault ? defaults : std::string();
}

void TDBDataSet::attachTable(const engine::TableInfo& table, const std::string& readOnlySql,
                             const std::string& selectList, const std::string& where)
{
    auto conn = connection();
    // A table that cannot be paged by a key (a view, a table whose only key
    // is not one integer column) is still shown, whole, by its rows' places.
    if (std::string why = conn->rowKeyProblem(table); !why.empty()) {
        attachReadOnlyCursor(std::make_unique<engine::ResultCursor>(conn, readOnlySql), std::move(why));
        return;
    }
    attachLiveCursor(std::make_unique<engine::TableCursor>(conn, table, selectList, where));
}

std::string TDBDataSet::readOnlyText() const
{
    const std::string text = TDataSet::readOnlyText();
    return whyReadOnly_.empty() ? text : text + ". " + whyReadOnly_;
}

namespace {
int watchIntervalMs = 1000;
} // namespace

void TDBDataSet::setChangeWatchInterval(int ms) { watchIntervalMs = ms; }
int TDBDataSet::changeWatchInterval() { return watchIntervalMs; }

void TDBDataSet::doOpened()
{
    // The fields once the first rows are read: their statement described them.
    describeFields();
    conn_->dataSetOpened();
    // A table's rows can go old; a result read once (not a table) is what it is.
    watchedTable_ = writer_ ? writer_->table().name : std::string();
    if (watchedTable_.empty())
        return;
    stampRead();
    // The asking runs from the event loop; without an application there is none.
    if (watchIntervalMs <= 0 || !QCoreApplication::instance())
        return;
    if (!watch_) {
        watch_ = new QTimer(this);
        connect(watch_, &QTimer::timeout, this, [this] { checkChanges(); });
    }
    watch_->start(watchIntervalMs);
}

void TDBDataSet::stampRead()
{
    conn_->pollChanges(true);
    readCount_ = conn_->changeCount(watchedTable_);
}

void TDBDataSet::doReread()
{
    if (!watchedTable_.empty())
        stampRead();
}

void TDBDataSet::checkChanges()
{
    if (!active() || watchedTable_.empty() || stale())
        return;
    try {
        conn_->pollChanges();
        if (conn_->changeCount(watchedTable_) != readCount_) {
            // The rows shown stay as they are until the user reads again;
            // the key range and the rows read ahead are forgotten, so that
            // the next steps and the scroll bar find the table as it is now.
            cursor_->reread();
            setStale(true);
        }
    } catch (const std::exception& e) {
        // A control that failed to show it; the timer is Qt's caller.
        reportError(e);
    }
}

void TDBDataSet::noteOwnWrite()
{
    if (watchedTable_.empty())
        return;
    const bool current = !stale() && conn_->changeCount(watchedTable_) == readCount_;
    conn_->noteWritten(watchedTable_);
    if (current)
        readCount_ = conn_->changeCount(watchedTable_);
}

void TDBDataSet::doClose()
{
    if (watch_)
        watch_->stop();
    watchedTable_.clear();
    liveCursor_ = nullptr;
    writer_.reset();
    defaults_.reset();
    defaultsSql_.clear();
}

std::vector<engine::Value> TDBDataSet::newRowValues()
{
    std::vector<engine::Value> v(fields().size());
    if (defaultsSql_.empty())
        return v;
    if (!defaults_)
        defaults_ = conn_->prepare(defaultsSql_);
    engine::StatementReset guard(*defaults_);
    if (defaults_->step())
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = defaults_->column(int(i));
    return v;
}

void TDBDataSet::storeDirect(Row& row, bool inserting, const std::vector<bool>& changed)
{
    std::optional<engine::KeyedRow> stored;
    writer_->inTransaction([&] {
        if (inserting) {
            stored = writer_->insert(row.values, changed);
            if (!stored)
                fail("Record not stored: the table dropped the new row without an error");
        } else {
            writer_->checkUnchanged(*row.key, row.old);
            stored = writer_->update(*row.key, row.values, changed);
            if (!stored)
                fail("Record not found: it was deleted by another program");
        }
    });
    noteOwnWrite();
    // The row as the write itself returned it: nothing is read between the
    // commit and the return to browse state. A new key (typed, or given by
    // the table) moves the row, and the data set follows it.
    if (row.key && *row.key != stored->key)
        cursor_->keyRemoved(*row.key);
    cursor_->keyAdded(stored->key);
    row.becomeStored(*stored);
}

void TDBDataSet::deleteDirect(Row& row)
{
    writer_->inTransaction([&] {
        writer_->checkUnchanged(*row.key, row.old);
        if (writer_->remove(*row.key) != 1)
            fail("Record not found: it was deleted by another program");
    });
    cursor_->keyRemoved(*row.key);
    noteOwnWrite();
}

} // namespace db
