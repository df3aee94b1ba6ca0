// The storage layer itself, on whichever backend the run uses: schema versions, the
// transactions that must not interleave, and (on PostgreSQL) the pool, the retries and
// the limits every instance shares.
#include <chrono>
#include <thread>

#include "crypto.h"
#include "pg_pool.h"
#include "postgres_store.h"
#include "service_fixture.h"

namespace lumecta::service::testing {
namespace {

using namespace std::chrono_literals;

class StoreTest : public ServiceFixture {
protected:
    // dynamic_cast on a reference throws std::bad_cast when the store is SQLite, so only tests
    // that have already skipped SQLite call this.
    PostgresStore& postgres() { return dynamic_cast<PostgresStore&>(*m_store); }
};

TEST_F(StoreTest, SchemaCarriesItsVersionAndANewerDatabaseIsRefused) {
    // The PostgreSQL schema is at version 2 and the SQLite one at version 1.
    const int current = on_postgres() ? 2 : 1;
    auto version = m_store->schema_version();
    ASSERT_TRUE(version.ok()) << version.error();
    EXPECT_EQ(version.value(), current);
    // Opening again leaves a current schema as it is.
    ASSERT_TRUE(Store::open(m_config.database).ok());
    // Reopening must not add a second row to schema_version.
    EXPECT_EQ(exec_sql("SELECT COUNT(*) FROM schema_version"), "1");

    // A future version number makes open fail with a message that names both the found and the
    // known version.
    exec_sql("UPDATE schema_version SET version = 99");
    auto newer = Store::open(m_config.database);
    ASSERT_FALSE(newer.ok());
    EXPECT_NE(newer.error().find("schema version 99, newer than this service knows (" + std::to_string(current) + ")"),
              std::string::npos)
        << newer.error();
}

TEST_F(StoreTest, AVersionOneDatabaseLosesTheIndexThatKeptRateLimitRowsFromBeingRewrittenInPlace) {
    if (!on_postgres()) GTEST_SKIP() << "the rate limit rows live in PostgreSQL only";
    // This builds a version-one PostgreSQL database by hand. Opening it must move the schema to 2
    // and drop the old index.
    exec_sql("CREATE INDEX rate_limits_by_age ON rate_limits(last_at)");
    // Deleting before inserting leaves exactly one version row.
    exec_sql("DELETE FROM schema_version");
    exec_sql("INSERT INTO schema_version(version) VALUES (1)");
    auto reopened = Store::open(m_config.database);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    EXPECT_EQ(reopened.value()->schema_version().value(), 2);
    EXPECT_EQ(exec_sql("SELECT COUNT(*) FROM pg_indexes WHERE tablename = 'rate_limits' AND "
                       "schemaname = current_schema() AND indexname = 'rate_limits_by_age'"),
              "0");
}

TEST_F(StoreTest, ADatabaseMadeBeforeVersionsWereCountedIsTakenAsVersionOne) {
    if (on_postgres()) GTEST_SKIP() << "only SQLite files were made before versions were counted";
    add_user("alice", "pw");
    // Dropping the version table imitates an old file. Opening must treat it as version 1 and keep
    // the existing user.
    exec_sql("DROP TABLE schema_version");
    auto reopened = Store::open(m_config.database);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    EXPECT_EQ(reopened.value()->schema_version().value(), 1);
    EXPECT_EQ(reopened.value()->list_users()->size(), 1u);
}

TEST_F(StoreTest, RotationRefusesASessionEndedMeanwhile) {
    add_user("alice", "pw");
    const auto user = m_store->find_user("alice").value()->first;
    const std::int64_t now = m_now.load();
    ASSERT_TRUE(m_store->open_login_session({"old-hash", user.id, "dev", "mobile", now, now + 1000}, 3).value());
    const auto old = m_store->find_session("old-hash", now).value();
    // The session is revoked between lookup and rotation, so rotate_session must answer ok(false)
    // and never store the new hash; looking that hash up then gives unknown.
    ASSERT_TRUE(m_store->revoke_session(old.session_id).ok());
    auto rotated = m_store->rotate_session(old.session_id, {"new-hash", user.id, "dev", "renewal", now, now + 1000},
                                           now + 60);
    ASSERT_TRUE(rotated.ok()) << rotated.error();
    EXPECT_FALSE(rotated.value());
    EXPECT_EQ(m_store->find_session("new-hash", now)->state, SessionState::unknown);
}

TEST_F(StoreTest, ConcurrentUsesNeverTakeMoreThanABatchHolds) {
    const std::string batch = random_uuid();
    ASSERT_TRUE(m_store->add_batch(batch, "user:1", 5, "", m_now.load()).value());
    std::atomic<int> taken{0}, used_up{0};
    std::vector<std::thread> users;
    // Twelve threads race to use a batch of 5. Exactly 5 may take it and 7 must see it used up, so
    // the check and the decrement cannot interleave.
    for (int i = 0; i < 12; ++i) {
        users.emplace_back([&] {
            auto use = m_store->use_batch(batch, "user:1", m_now.load() - 10);
            if (use && use.value() == BatchUse::taken) ++taken;
            if (use && use.value() == BatchUse::used_up) ++used_up;
        });
    }
    for (auto& user : users) user.join();
    EXPECT_EQ(taken.load(), 5);
    EXPECT_EQ(used_up.load(), 7);
    // user:2 does not hold the batch, so it gets unknown rather than used_up.
    EXPECT_EQ(m_store->use_batch(batch, "user:2", m_now.load() - 10).value(), BatchUse::unknown);
}

TEST_F(StoreTest, SerialisationFailuresRunTheWholeTransactionAgain) {
    if (!on_postgres()) GTEST_SKIP() << "SQLite runs every write transaction alone";
    exec_sql("CREATE TABLE counter (value INTEGER NOT NULL); INSERT INTO counter VALUES (0)");
    const pg::Statement read{"test_read_counter", "SELECT value FROM counter"};
    const pg::Statement add{"test_add_counter", "UPDATE counter SET value = value + $1::integer"};
    pg::Pool& pool = postgres().pool();
    int attempts = 0;
    // Under repeatable read, the first run reads 0. Another pooled connection then adds 1, so the
    // first run's own update conflicts, and the pool reruns the whole lambda. The second run reads
    // 1 and adds 10, and the row ends at 11.
    auto done = pool.transaction<std::int64_t>(pg::Isolation::repeatable_read, [&](pg::Transaction& tx) -> Result<std::int64_t> {
        ++attempts;
        auto before = tx.db.run(read);
        if (!before) return make_error(before.error());
        if (attempts == 1) {
            // Another connection changes the row after this transaction's snapshot.
            auto other = pool.acquire();
            // Only the first run makes the outside change, so the rerun can commit. The pool must
            // also have a second connection free here.
            if (!other || !(*other)->run(add, {"1"})) return make_error("the concurrent change failed");
        }
        auto added = tx.db.run(add, {"10"});
        if (!added) return make_error(added.error());
        return before->integer(0, 0);
    });
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(done.value(), 1) << "the second run must see the concurrent change";
    EXPECT_EQ(exec_sql("SELECT value FROM counter"), "11");
    // attempts counts lambda runs, while conflicts_retried counts the retries the pool itself
    // recorded.
    EXPECT_EQ(pool.conflicts_retried(), 1u);
}

TEST_F(StoreTest, PoolAnswersBusyWhenEveryConnectionStaysTakenAndServesAgainAfter) {
    if (!on_postgres()) GTEST_SKIP() << "SQLite has no connection pool";
    // A pool of one connection with a 200 ms wait, so a second acquire while the first lease is
    // held must time out.
    pg::Pool pool(m_config.database, DatabasePool{1, 200ms, 3s});
    std::optional<pg::Lease> held;
    {
        auto first = pool.acquire();
        ASSERT_TRUE(first.ok()) << first.error();
        // Keeping the lease in held keeps the only connection taken after the block ends.
        // Resetting it below gives the connection back.
        held.emplace(std::move(first.value()));
    }
    auto second = pool.acquire();
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().find("no database connection came free within 200 ms"), std::string::npos)
        << second.error();
    held.reset();
    EXPECT_TRUE(pool.acquire().ok());
}

TEST_F(StoreTest, AnUnreachableDatabaseIsAClearErrorNotAHang) {
    if (!on_postgres()) GTEST_SKIP() << "an SQLite file is always at hand";
    // Port 1 on loopback refuses at once.
    auto store = Store::open("postgresql://lumecta@127.0.0.1:1/lumecta", DatabasePool{2, 200ms, 2s});
    ASSERT_FALSE(store.ok());
    EXPECT_NE(store.error().find("the database is unavailable"), std::string::npos) << store.error();
}

// The 2500 rows expired at now - 1. Remembering a new nonce must lead a background sweep to remove
// them all while keeping the new one.
TEST_F(StoreTest, ExpiredNoncesAreRemovedInTheBackgroundInBoundedBatches) {
    if (!on_postgres()) GTEST_SKIP() << "the in-process replay memory has its own test";
    auto limits = m_store->shared_limits([this] { return m_now.load(); });
    ASSERT_TRUE(limits);
    const std::int64_t now = m_now.load();
    exec_sql("INSERT INTO nonces SELECT 'expired-' || i, " + std::to_string(now - 1) +
             " FROM generate_series(1, 2500) AS i");
    ASSERT_EQ(limits->replay_memory().check("kept", now, now + 600).value(), NonceOutcome::fresh);
    // Polls up to 100 times at 100 ms, 10 s in all, until only the kept row remains.
    for (int i = 0; i < 100 && exec_sql("SELECT COUNT(*) FROM nonces") != "1"; ++i) std::this_thread::sleep_for(100ms);
    EXPECT_EQ(exec_sql("SELECT COUNT(*) FROM nonces"), "1");
    // The sweep must not have removed kept, so a second later it is still a replay.
    EXPECT_EQ(limits->replay_memory().check("kept", now + 1, now + 600).value(), NonceOutcome::replayed);
}

TEST_F(StoreTest, RatePlacesAreTakenAtomicallyAndGivenBack) {
    // shared_limits is empty on SQLite, so the test falls back to ProcessLimits. Both must behave
    // alike through RequestLimits.
    auto shared = m_store->shared_limits([this] { return m_now.load(); });
    ProcessLimits local(300, 1000);
    RequestLimits& limits = shared ? *shared : static_cast<RequestLimits&>(local);
    const std::int64_t now = m_now.load();
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    // Sixteen threads race for 5 places on one key, and exactly 5 may win.
    for (int i = 0; i < 16; ++i) {
        takers.emplace_back([&] {
            auto place = limits.take_place("key", 5, now);
            if (place && place.value()) ++taken;
        });
    }
    for (auto& taker : takers) taker.join();
    EXPECT_EQ(taken.load(), 5);
    // Giving one place back lets exactly one more be taken at now + 1; the next take fails.
    ASSERT_TRUE(limits.give_back_place("key", now).ok());
    EXPECT_TRUE(limits.take_place("key", 5, now + 1).value());
    EXPECT_FALSE(limits.take_place("key", 5, now + 1).value());
    // A minute after the first places they are free again.
    EXPECT_TRUE(limits.take_place("key", 5, now + 60).value());
    // Places are counted per key, so other has its own 5.
    EXPECT_TRUE(limits.take_place("other", 5, now).value());
}

}  // namespace
}  // namespace lumecta::service::testing
