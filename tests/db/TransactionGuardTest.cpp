// The apply's transaction and each change's savepoint as guards: what is
// written inside one stays only when it was committed (released); leaving the
// scope otherwise, by a return or an error, takes the writes back.

#include "DbTestSupport.h"

#include "Savepoint.h"
#include "Transaction.h"

#include <stdexcept>

using namespace dbtest;

namespace {

// Renames rows over one connection inside guard scopes that end by commit, release, plain exit or
// exception, then checks which surnames survived.
class TransactionGuards : public OnEachDriver<PersonDatabase> {
protected:
    void SetUp() override
    {
        OnEachDriver<PersonDatabase>::SetUp();
        // A skip in the base SetUp ends only that function, so this one must return by itself
        // before asking for a connection.
        if (skipped())
            return;
        conn = engine::Connection::forAlias("Lab 2 v2");
    }
    void rename(int64_t key, const std::string& famil)
    {
        // Placeholder text comes from the connection because the tests run on several drivers;
        // numbers 1 and 2 must match the binds below.
        auto s = conn->prepare("UPDATE Chelovek SET Famil = " + conn->parameter(1) + " WHERE Soc_nom = "
                               + conn->parameter(2));
        // Declared after s, so it is destroyed first, even when step() throws.
        engine::StatementReset reset(*s);
        s->bind(1, Value::text(famil));
        s->bind(2, Value::integer(key));
        s->step();
    }
    std::shared_ptr<engine::Connection> conn;
};
PERSONS_ON_EACH_DRIVER(TransactionGuards);

TEST_P(TransactionGuards, ATransactionKeepsItsWritesOnlyWhenCommitted)
{
    {
        engine::Transaction t(*conn);
        rename(1, "Откатов");
    }
    EXPECT_FALSE(conn->inTransaction());
    EXPECT_EQ(fileFamil(1), "Иванов");

    // Unwinding destroys t before the exception reaches EXPECT_THROW, so the checks below see the
    // transaction already ended.
    EXPECT_THROW(
        {
            engine::Transaction t(*conn);
            rename(1, "Откатов");
            throw std::runtime_error("a change failed");
        },
        std::runtime_error);
    EXPECT_FALSE(conn->inTransaction());
    EXPECT_EQ(fileFamil(1), "Иванов");

    {
        engine::Transaction t(*conn);
        rename(1, "Записанный");
        t.commit();
    }
    EXPECT_EQ(fileFamil(1), "Записанный");
}

TEST_P(TransactionGuards, ASavepointTakesBackOnlyWhatCameAfterIt)
{
    {
        engine::Transaction t(*conn);
        rename(1, "Первый");
        {
            engine::Savepoint sp(*conn, "change");
            rename(2, "Второй");
        }
        {
            // The name "change" can be reused because the previous guard's scope has closed.
            engine::Savepoint sp(*conn, "change");
            rename(3, "Третий");
            sp.release();
        }
        // Catching inside t's scope unwinds sp alone, leaving the transaction open to commit rows
        // 1 and 3.
        try {
            engine::Savepoint sp(*conn, "change");
            rename(4, "Четвёртый");
            throw std::runtime_error("a change failed");
        } catch (const std::runtime_error&) {
        }
        EXPECT_TRUE(conn->inTransaction());
        t.commit();
    }
    EXPECT_EQ(fileFamil(1), "Первый");
    EXPECT_EQ(fileFamil(2), "Петрова");
    EXPECT_EQ(fileFamil(3), "Третий");
    EXPECT_EQ(fileFamil(4), "Кузнецова");
}

} // namespace
