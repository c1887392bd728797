#pragma once

#include <string>

namespace admin {

// Creates a new SQLite database file at `path` holding the person table
// (data::PersonTable::createSql()) and, when `withDemoRows`, its demo persons,
// in WAL journal mode.
//
// Never overwrites: an existing file (or a link, dangling or not) at `path`
// is an error and stays as it was. The database is built in a file beside
// `path` and moved to `path` only when complete, so a failure leaves no file
// at `path`, and nothing else behind either. The folder must exist.
//
// Throws AdminError naming `path`.
void createPersonDatabase(const std::string& path, bool withDemoRows);

// Creates the person table with the demo persons in the database behind
// `alias`, in one transaction: on a server of the postgres driver the table
// of data::PersonTable::createPostgresSql(); for an sqlite alias, a new
// database file at the alias's path as createPersonDatabase makes it.
// A person table already there is an error, and nothing is changed. Returns
// where the table was made, for the message. Throws AdminError or
// engine::EDBEngineError.
std::string createPersonTableForAlias(const std::string& alias);
// Makes the database behind `alias` tell the program at once when another
// program changed the person table (a server's trigger, installed or
// replaced in one transaction). Returns what was done, for the user; an
// SQLite alias needs nothing. Throws AdminError or engine::EDBEngineError
// (the table is missing, the server refuses).
std::string watchPersonTableForAlias(const std::string& alias);

} // namespace admin
