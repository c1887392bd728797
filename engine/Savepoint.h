#pragma once

#include "Connection.h"

#include <string>

namespace engine {

// A savepoint inside the open transaction as an object: set when it is made;
// unless release() has succeeded, what was written since is undone (rolled
// back to it and released) when it goes out of scope. The work before it
// stays in the transaction either way.
class Savepoint {
public:
    Savepoint(Connection& conn, std::string name) : conn_(conn), name_(std::move(name)) { conn_.savepoint(name_); }
    ~Savepoint()
    {
        if (done_)
            return;
        // A transaction the engine ended by itself has no savepoint left to
        // go back to; and a destructor cannot report: rollBack() is the call
        // that does.
        try {
            if (conn_.inTransaction())
                rollBack();
        } catch (...) {
        }
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    // Keeps what was written since the savepoint was set.
    void release()
    {
        conn_.releaseSavepoint(name_);
        done_ = true;
    }
    // Undoes what was written since the savepoint was set, and releases it.
    void rollBack()
    {
        done_ = true;
        conn_.rollbackToSavepoint(name_);
        conn_.releaseSavepoint(name_);
    }

private:
    Connection& conn_;
    std::string name_;
    bool done_ = false;
};

} // namespace engine
