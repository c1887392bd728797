/*
 * Runs the user-written update, insert and delete statements for pending changes and works out the
 * key each written row ends up under. prepareAhead chooses how a statement is prepared, prepareAs
 * records in its Prepared slot where its parameters and key come from, and bind fills the
 * parameters for one change. apply then runs it at once, while queue and queuedOutcome split the
 * same step around a queue of runs. Both ways require exactly one affected row and share
 * storedFrom for the key. The slots hold field indexes and belong to one connection, so a changed
 * text, data set or connection calls for a new preparation.
 */
#include "TUpdateSQL.h"

#include "Connection.h"
#include "EDBEngineError.h"
#include "EDatabaseError.h"
#include "LiveSelect.h"
#include "TDataSet.h"
#include "TPendingBuffer.h"

#include <cctype>

namespace db {

TUpdateSQL::TUpdateSQL(QObject* owner) : QObject(owner) {}
TUpdateSQL::~TUpdateSQL() = default;

void TUpdateSQL::setSql(TUpdateKind kind, const QStringList& lines)
{
    sql_[int(kind)] = lines;
    // Resets this kind's slot alone; the other two statements stay prepared.
    prepared_[int(kind)] = Prepared{};
}

void TUpdateSQL::setDataSet(TDataSet* ds)
{
    dataSet_ = ds;
    // The prepared targets are field indexes looked up in the previous data set and would point at
    // the wrong fields of the new one.
    unprepare();
}

engine::ParsedSql TUpdateSQL::parsed(TUpdateKind kind, const engine::Connection& conn) const
{
    const QByteArray text = sql_[int(kind)].join(QLatin1Char('\n')).toUtf8();
    return conn.parseParameters(std::string(text.constData(), size_t(text.size())));
}

void TUpdateSQL::unprepare()
{
    for (Prepared& p : prepared_)
        p = Prepared{};
}

std::vector<TUpdateSQL::Slot> TUpdateSQL::resolve(const std::vector<std::string>& names) const
{
    std::vector<Slot> targets;
    targets.reserve(names.size());
    for (const std::string& name : names) {
        // "old_City" looks up City and takes its old value. A bare "OLD_" is too short to carry a
        // field name and is looked up as it stands.
        const bool old = name.size() > 4 && engine::sameName(name.substr(0, 4), "OLD_");
        const TField* field = dataSet_ ? dataSet_->findField(old ? name.substr(4) : name) : nullptr;
        // An unknown name still gets a slot, with field -1, so that the position in the list
        // remains the parameter's number.
        targets.push_back({field ? field->index() : -1, old});
    }
    return targets;
}

void TUpdateSQL::bind(engine::Statement& s, const std::vector<Slot>& targets, const TPendingChange& change)
{
    // Parameters left unbound by this change must not keep the last change's
    // values; a null is then bound already.
    s.clearBindings();
    for (size_t p = 0; p < targets.size(); ++p) {
        const Slot& slot = targets[p];
        if (slot.field < 0)
            continue;
        const size_t i = size_t(slot.field);
        // A delete has no new values, and a modify has one just for the fields it changed; the
        // rest fall back to the old value. With City changed from "Oslo" to "Bergen", :City binds
        // "Bergen" and :OLD_City binds "Oslo", while an unchanged Name binds its old value under
        // both names.
        const bool hasNew = change.kind == TUpdateKind::ukInsert
            || (change.kind == TUpdateKind::ukModify && change.changed(i));
        const bool old = slot.old || !hasNew;
        // The bound is checked against the list the value will be read from, as the old values may
        // be fewer than the fields. Past its end the parameter stays null.
        if (i >= (old ? change.oldValues().size() : change.fieldCount()))
            continue;
        const engine::Value& v = old ? change.oldValues()[i] : change.newValue(i);
        // The change outlives the statement's run, so its bytes need no copy.
        if (!v.isNull())
            s.bindUnchanging(int(p) + 1, v);
    }
}

void TUpdateSQL::prepareAs(TUpdateKind kind, const std::shared_ptr<engine::Connection>& conn,
                           const TRowWriter* writer, const engine::ParsedSql& sql, const std::string& returning)
{
    Prepared& prep = prepared_[int(kind)];
    // Cleared before preparing, so a failure leaves an empty slot and not the flags of the
    // previous statement. It also clears keepsKey, which prepareAhead therefore sets after this
    // call.
    prep = Prepared{};
    prep.statement = conn->prepare(returning.empty() ? sql.text : sql.text + returning);
    prep.targets = resolve(sql.names);
    prep.conn = conn;
    prep.returnsStored = !returning.empty();
    // Without a writer there is no table to take a key column from, so keyField and ownKeyColumn
    // stay -1.
    if (!writer)
        return;
    const std::string keyColumn = conn->rowKeyColumn(writer->table());
    if (keyColumn.empty())
        return;
    if (const TField* f = dataSet_ ? dataSet_->findField(keyColumn) : nullptr)
        prep.keyField = f->index();
    // Looks for the key among the columns the text itself returns. When prepareAs added the
    // RETURNING, the key is column 0 and no search is needed.
    if (!prep.returnsStored)
        for (int c = 0; c < prep.statement->columnCount(); ++c)
            if (engine::sameName(prep.statement->columnName(c), keyColumn))
                prep.ownKeyColumn = c;
    if (kind == TUpdateKind::ukInsert) {
        const auto plain = engine::parsePlainWrite(sql.text, engine::WriteVerb::Insert);
        prep.insertsIntoTable = plain && engine::sameName(plain->table, writer->table().name);
    }
}

void TUpdateSQL::prepareAhead(TUpdateKind kind, const std::shared_ptr<engine::Connection>& conn,
                              const TRowWriter* writer)
{
    const Prepared& prep = prepared_[int(kind)];
    // A slot whose connection is gone locks to null, which differs from `conn`, so the statement
    // is prepared anew.
    if (prep.statement && prep.conn.lock() == conn)
        return;
    engine::ParsedSql sql;
    try {
        sql = parsed(kind, *conn);
    } catch (const engine::EDBEngineError&) {
        return;  // the apply reports it as the change's error
    }
    if (writer && kind != TUpdateKind::ukDelete) {
        const auto plain = engine::parsePlainWrite(
            sql.text, kind == TUpdateKind::ukInsert ? engine::WriteVerb::Insert : engine::WriteVerb::Update);
        const bool ownTable = plain && !plain->returnsRows && engine::sameName(plain->table, writer->table().name);
        if (ownTable && kind == TUpdateKind::ukModify && plain->setColumns) {
            // An update that sets no key column leaves the row's key as it
            // was: nothing needs to come back. Returning the row would cost
            // every change its reading (on SQLite about as much again as the
            // update); the window reads again only the rows it shows.
            const std::string keyColumn = conn->rowKeyColumn(writer->table());
            // An unknown key column counts as being set, since it cannot be shown that the row
            // keeps its key.
            bool setsKey = keyColumn.empty();
            for (const std::string& c : *plain->setColumns)
                setsKey = setsKey || engine::sameName(c, keyColumn);
            if (!setsKey) {
                try {
                    prepareAs(kind, conn, writer, sql, {});
                    prepared_[int(kind)].keepsKey = true;
                } catch (const engine::EDBEngineError& e) {
                    if (e.kind() == engine::ErrorKind::ConnectionLost)
                        throw;
                    // The slot is left empty, so apply prepares the text again and the error
                    // surfaces there, against the change.
                    prepared_[int(kind)] = Prepared{};
                }
                return;
            }
        }
        // SQLite's last rowid is set by the insert itself (lastNumberedKey,
        // asked around it, tells whether it added a row): a RETURNING would
        // only cost it time.
        const bool keyKnownAnyway = kind == TUpdateKind::ukInsert && conn->knowsInsertedKey(writer->table());
        if (ownTable && !keyKnownAnyway) {
            // On a line of its own, after the statement without the blanks
            // and semicolons that end it, so that a trailing line comment
            // cannot swallow it.
            std::string body = sql.text;
            // "INSERT INTO T VALUES (:A) ; " loses its last blank, the semicolon and the blank
            // before it, ending at the closing parenthesis.
            while (!body.empty() && (std::isspace(static_cast<unsigned char>(body.back())) || body.back() == ';'))
                body.pop_back();
            try {
                prepareAs(kind, conn, writer, engine::ParsedSql{body, sql.names},
                          "\nRETURNING " + conn->rowKey(writer->table()));
                return;
            } catch (const engine::EDBEngineError& e) {
                // A text the engine read wrong (a quote of a kind it does not
                // know); a lost connection fails the next try as well.
                if (e.kind() == engine::ErrorKind::ConnectionLost)
                    throw;
            }
        }
    }

    // Reached by deletes, by texts that are not a plain write of the writer's table, by inserts
    // whose key the driver knows, and after a refused RETURNING.
    try {
        prepareAs(kind, conn, writer, sql, {});
    } catch (const engine::EDBEngineError& e) {
        if (e.kind() == engine::ErrorKind::ConnectionLost)
            throw;
        prepared_[int(kind)] = Prepared{};
    }
}

std::optional<engine::KeyedRow> TUpdateSQL::apply(const std::shared_ptr<engine::Connection>& conn,
                                                  const TPendingChange& change, const TRowWriter* writer)
{
    Prepared& prep = prepared_[int(change.kind)];
    if (!prep.statement || prep.conn.lock() != conn)
        prepareAs(change.kind, conn, writer, parsed(change.kind, *conn), {});
    engine::Statement& s = *prep.statement;
    engine::StatementReset guard(s);
    bind(s, prep.targets, change);
    const bool asksNumbering = asksTableNumbering(prep, change.kind, writer);
    std::optional<int64_t> numberedBefore;
    // Has to be read before the first step, as the answer is compared with the one taken after the
    // run.
    if (asksNumbering)
        numberedBefore = conn->lastNumberedKey(writer->table(), prep.insertsIntoTable);
    std::vector<engine::Value> firstRow;
    const bool wantsRow = prep.returnsStored || prep.ownKeyColumn >= 0;
    // Only the first row is kept, but the statement is stepped to its end so that the write is
    // complete before changes() is read.
    for (bool first = true; s.step(); first = false)
        if (first && wantsRow)
            for (int c = 0; c < s.columnCount(); ++c)
                firstRow.push_back(s.column(c));
    if (conn->changes() != 1)
        throw EDatabaseError("Update failed");
    if (asksNumbering) {
        const std::optional<int64_t> numbered = conn->lastNumberedKey(writer->table(), prep.insertsIntoTable);
        // A number that did not move says nothing about this row: 41 before and 42 after gives key
        // 42, while 41 both times gives no key, although the insert itself succeeded.
        if (numbered && numbered != numberedBefore)
            return engine::KeyedRow{*numbered, {}};
        return std::nullopt;
    }
    return storedFrom(prep, change, std::move(firstRow));
}

bool TUpdateSQL::asksTableNumbering(const Prepared& prep, TUpdateKind kind, const TRowWriter* writer)
{
    // True only with a writer, which lets apply dereference it on this path without a further
    // test.
    return kind == TUpdateKind::ukInsert && writer && !prep.returnsStored && prep.ownKeyColumn < 0;
}

bool TUpdateSQL::queueable(TUpdateKind kind, const std::shared_ptr<engine::Connection>& conn,
                           const TRowWriter* writer) const
{
    const Prepared& prep = prepared_[int(kind)];
    return prep.statement && prep.conn.lock() == conn && !asksTableNumbering(prep, kind, writer);
}

void TUpdateSQL::queue(const std::shared_ptr<engine::Connection>& conn, const TPendingChange& change)
{
    // Call after queueable has returned true for this kind and connection: the statement is used
    // here without a check. The slot must also stay as it is until queuedOutcome, which reads its
    // flags to interpret the answer.
    Prepared& prep = prepared_[int(change.kind)];
    bind(*prep.statement, prep.targets, change);
    conn->queue(*prep.statement);
}

std::optional<engine::KeyedRow> TUpdateSQL::queuedOutcome(const TPendingChange& change,
                                                          const engine::Connection::QueuedRun& run) const
{
    if (run.changes != 1)
        throw EDatabaseError("Update failed");
    return storedFrom(prepared_[int(change.kind)], change, run.rows.empty() ? std::vector<engine::Value>{} : run.rows.front());
}

std::optional<engine::KeyedRow> TUpdateSQL::storedFrom(const Prepared& prep, const TPendingChange& change,
                                                       std::vector<engine::Value> firstRow)
{
    if (change.kind == TUpdateKind::ukDelete)
        return std::nullopt;
    // A missing or null key in the answer falls through to the rules for a changed row below; an
    // insert then ends without a known key.
    if (prep.returnsStored && !firstRow.empty() && !firstRow[0].isNull())
        return engine::KeyedRow{firstRow[0].asInteger(), {}};
    if (!prep.returnsStored && prep.ownKeyColumn >= 0 && size_t(prep.ownKeyColumn) < firstRow.size()
        && !firstRow[size_t(prep.ownKeyColumn)].isNull())
        return engine::KeyedRow{firstRow[size_t(prep.ownKeyColumn)].asInteger(), {}};
    if (change.kind == TUpdateKind::ukModify && change.key && prep.keepsKey)
        return engine::KeyedRow{*change.key, {}};
    if (change.kind == TUpdateKind::ukModify && change.key) {
        // With keyField -1 this is a meaningless large index, so the test below checks keyField
        // first and stops there. A key field changed from 7 to 9 yields no key, because the
        // statement may not have written it; one set from 7 to 7 counts as unchanged and yields
        // the old key.
        const size_t k = size_t(prep.keyField);
        const bool keyChanged = prep.keyField >= 0 && change.changed(k) && k < change.oldValues().size()
            && !(change.newValue(k) == change.oldValues()[k]);
        if (!keyChanged)
            return engine::KeyedRow{*change.key, {}};
    }
    return std::nullopt;
}

} // namespace db
