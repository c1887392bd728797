#pragma once

// Helpers for the fault suite: the program's data sets on a person database
// (Table1, Query1 with UpdateSQL1), driven as the window drives them, and a
// record of what a data set and its buffer hold, to check that a fault done
// to the file loses none of it.

#include "../db/DbTestSupport.h"

#include "sqlite/SqliteConnection.h"

#include <sqlite3.h>

namespace faulttest {

using namespace dbtest;
using db::TUpdateKind;
using engine::ErrorKind;

class ProgramDataSets : public PersonDatabase {
protected:
    // Each pending change: its kind and its new surname and first name.
    static std::vector<std::string> pendingChanges(const db::TQuery& q)
    {
        std::vector<std::string> out;
        for (const auto* c : q.pending().inOrder()) {
            const char* kind = c->kind == TUpdateKind::ukInsert ? "insert"
                : c->kind == TUpdateKind::ukModify                ? "modify"
                                                                  : "delete";
            std::string values;
            for (const auto& v : c->newValues())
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
