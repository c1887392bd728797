#pragma once

// Helpers for the fault suite: the program's data sets on a person database
// (Table1, Query1 with UpdateSQL1), driven as the window drives them, and a
// record of what a data set and its buffer hold, to check that a fault done
// to the file loses none of it.

#include "../db/DbTestSupport.h"

#include "SqliteConnection.h"

#include <sqlite3.h>

namespace faulttest {

using namespace dbtest;
using db::TUpdateKind;
using engine::ErrorKind;

class ProgramDataSets : public PersonDatabase {
protected:
    // Query1 with UpdateSQL1 holding the program's three statements, open.
    db::TQuery& openQuery()
    {
        db::TQuery& q = makeQuery();
        makeUpdateSql(q);
        q.open();
        return q;
    }
    static void moveTo(db::TDataSet& ds, const std::string& surname)
    {
        ds.first();
        while (famil(ds) != surname)
            ASSERT_EQ(ds.moveBy(1), 1) << surname << " not found";
    }
    static void change(db::TDataSet& ds, const std::string& surname, const std::string& field, const QString& value)
    {
        moveTo(ds, surname);
        ds.edit();
        ds.fieldByName(field).setAsString(value);
        ds.post();
    }
    static void addRow(db::TDataSet& ds, const QString& surname)
    {
        ds.insert();
        ds.fieldByName("Famil").setAsString(surname);
        ds.post();
    }
    // Each pending change: its kind and its new surname and first name.
    static std::vector<std::string> pendingChanges(const db::TQuery& q)
    {
        std::vector<std::string> out;
        for (const auto* c : q.pending().inOrder()) {
            const char* kind = c->kind == TUpdateKind::ukInsert ? "insert"
                : c->kind == TUpdateKind::ukModify                ? "modify"
                                                                  : "delete";
            std::string values;
            for (const auto& v : c->newValues)
                values += (values.empty() ? "" : "|") + (v.isNull() ? std::string("NULL") : v.toDisplay());
            out.push_back(std::string(kind) + " " + values);
        }
        return out;
    }
    static sqlite3* handle(db::TDataSet& ds)
    {
        return std::dynamic_pointer_cast<engine::SqliteConnection>(
                   static_cast<db::TDBDataSet&>(ds).connection())
            ->handle();
    }
};

} // namespace faulttest
