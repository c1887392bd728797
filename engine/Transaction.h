#pragma once

#include "Connection.h"

namespace engine {

// A write transaction as an object: begun immediate when it is made, rolled
// back when it goes out of scope without commit() having succeeded, however
// the scope ends. A COMMIT that fails leaves it to roll back, which writes
// nothing; a COMMIT whose answer was lost is the driver's to resolve, and its
// error says so (OutcomeUnknown).
class Transaction {
public:
    explicit Transaction(Connection& conn) : conn_(conn) { conn_.beginImmediate(); }
    ~Transaction()
    {
        if (!committed_)
            conn_.rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit()
    {
        conn_.commit();
        committed_ = true;
    }

private:
    Connection& conn_;
    bool committed_ = false;
};

} // namespace engine
