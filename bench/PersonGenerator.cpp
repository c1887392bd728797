/*
 * Fills SQLite files with synthetic persons and keeps them in a cache directory. cachedTable looks
 * for the file of the wanted size in a subdirectory named after version(), and when it is missing
 * has generate build it under a temporary name and then renames it. generate draws its values from
 * one seeded Random, so the order of the draws is part of what fixes the rows. SQLite result codes
 * that are checked go through check, which hands failures to fail.
 */
#include "PersonGenerator.h"

#include "BenchCommon.h"
#include "PersonTable.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <chrono>
#include <sqlite3.h>
#include <string_view>

namespace bench {

namespace {

// Bumped by hand when the rows below change; the table's own definition is
// folded in by hashing its text.
constexpr int kRowsVersion = 1;

uint64_t fnv1a(std::string_view s)
{
    uint64_t h = 1469598103934665603ull;
    // Bytes are read as unsigned, so Cyrillic text, whose UTF-8 bytes are above 127, hashes alike
    // whether or not plain char is signed.
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// splitmix64: small, fast and the same everywhere, unlike std::mt19937's
// distributions whose results differ between standard libraries.
struct Random {
    uint64_t state;
    uint64_t next()
    {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // The remainder puts the result in 0..n-1, so n must not be 0. One call uses up one draw.
    size_t below(size_t n) { return size_t(next() % n); }
};

constexpr std::array<std::string_view, 40> kSurnames = {
    "Иванов", "Смирнов", "Кузнецов", "Попов", "Васильев", "Петров", "Соколов", "Михайлов", "Новиков", "Фёдоров",
    "Морозов", "Волков", "Алексеев", "Лебедев", "Семёнов", "Егоров", "Павлов", "Козлов", "Степанов", "Николаев",
    "Орлов", "Андреев", "Макаров", "Никитин", "Захаров", "Зайцев", "Соловьёв", "Борисов", "Яковлев", "Григорьев",
    "Романов", "Воробьёв", "Сергеев", "Кузьмин", "Фролов", "Александров", "Дмитриев", "Королёв", "Гусев", "Киселёв",
};
constexpr std::array<std::string_view, 20> kMaleNames = {
    "Александр", "Сергей", "Владимир", "Андрей", "Алексей", "Дмитрий", "Николай", "Михаил", "Иван", "Евгений",
    "Юрий", "Игорь", "Олег", "Виктор", "Павел", "Пётр", "Борис", "Георгий", "Константин", "Василий",
};
constexpr std::array<std::string_view, 20> kFemaleNames = {
    "Елена", "Ольга", "Наталья", "Татьяна", "Ирина", "Светлана", "Анна", "Мария", "Людмила", "Галина",
    "Марина", "Надежда", "Екатерина", "Юлия", "Валентина", "Вера", "Любовь", "Нина", "Лариса", "Тамара",
};
// Patronymics in pairs (son's, daughter's).
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kPatronymics = {{
    {"Александрович", "Александровна"}, {"Сергеевич", "Сергеевна"},     {"Владимирович", "Владимировна"},
    {"Андреевич", "Андреевна"},         {"Алексеевич", "Алексеевна"},   {"Дмитриевич", "Дмитриевна"},
    {"Николаевич", "Николаевна"},       {"Михайлович", "Михайловна"},   {"Иванович", "Ивановна"},
    {"Евгеньевич", "Евгеньевна"},       {"Юрьевич", "Юрьевна"},         {"Игоревич", "Игоревна"},
    {"Викторович", "Викторовна"},       {"Павлович", "Павловна"},       {"Петрович", "Петровна"},
    {"Борисович", "Борисовна"},
}};
constexpr std::array<std::string_view, 16> kPositions = {
    "инженер", "старший инженер", "ведущий инженер", "бухгалтер", "главный бухгалтер", "экономист", "техник",
    "мастер участка", "начальник отдела", "заместитель директора", "директор", "кладовщик", "водитель",
    "программист", "секретарь", "юрист",
};
constexpr std::array<std::string_view, 3> kStatuses = {"штатный", "совместитель", "временный"};

void check(sqlite3* db, int rc, const char* what)
{
    // DONE and ROW are normal answers of sqlite3_step, so they pass along with OK.
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(std::string(what) + ": " + sqlite3_errmsg(db));
}

void exec(sqlite3* db, const std::string& sql)
{
    check(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
}

void bindText(sqlite3_stmt* s, int i, std::string_view t)
{
    // SQLITE_STATIC makes SQLite keep the pointer without copying the text, so the bytes must stay
    // alive and unchanged until the statement has been stepped. The name lists are constants, and
    // surname is declared outside the insert loop.
    sqlite3_bind_text(s, i, t.data(), int(t.size()), SQLITE_STATIC);
}

} // namespace

std::string PersonGenerator::version()
{
    char buf[64];
    // The low 32 bits of the hash are printed as eight hex digits after the row version, so the
    // result has the form v1-xxxxxxxx and can serve as a directory name.
    std::snprintf(buf, sizeof buf, "v%d-%08llx", kRowsVersion,
                  (unsigned long long)(fnv1a(data::PersonTable::createSql()) & 0xffffffffu));
    return buf;
}

void PersonGenerator::generate(const std::string& path, int64_t rows)
{
    std::remove(path.c_str());
    // A journal left beside a deleted database could be taken for the new file's own, so the side
    // files go too.
    std::remove((path + "-wal").c_str());
    std::remove((path + "-shm").c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        fail("cannot create " + path + ": " + sqlite3_errmsg(db));
    // Nothing to protect while the file is being made: a failed run is redone.
    exec(db, "PRAGMA journal_mode=OFF");
    exec(db, "PRAGMA synchronous=OFF");
    exec(db, std::string(data::PersonTable::createSql()));
    sqlite3_stmt* ins = nullptr;
    const std::string_view insertSql = data::PersonTable::insertSql();
    check(db, sqlite3_prepare_v2(db, insertSql.data(), int(insertSql.size()), &ins, nullptr), "prepare insert");

    // The seed depends on the row count: 1000 rows start from 7919017. A small table is therefore
    // not the beginning of a larger one.
    Random rnd{uint64_t(rows) * 7919u + 17u};
    std::string surname;
    exec(db, "BEGIN");
    for (int64_t i = 0; i < rows; ++i) {
        // Adding, dropping or reordering a draw shifts the values that follow it, so such an edit
        // needs a new kRowsVersion.
        const bool female = rnd.below(2) == 1;
        surname = kSurnames[rnd.below(kSurnames.size())];
        if (female)
            surname += "а";
        const auto& pat = kPatronymics[rnd.below(kPatronymics.size())];
        // ?1..?7: Famil, Imya, Otchest, Kod_predp, Dolgnost, Kod_addresa, Zan.
        bindText(ins, 1, surname);
        bindText(ins, 2, female ? kFemaleNames[rnd.below(kFemaleNames.size())] : kMaleNames[rnd.below(kMaleNames.size())]);
        if (rnd.below(20) == 0)
            sqlite3_bind_null(ins, 3);
        else
            bindText(ins, 3, female ? pat.second : pat.first);
        sqlite3_bind_int64(ins, 4, int64_t(101 + rnd.below(900)));
        bindText(ins, 5, kPositions[rnd.below(kPositions.size())]);
        if (rnd.below(50) == 0)
            sqlite3_bind_null(ins, 6);
        else
            sqlite3_bind_int64(ins, 6, int64_t(1 + rnd.below(size_t(rows) + 1)));
        if (rnd.below(25) == 0)
            sqlite3_bind_null(ins, 7);
        else
            bindText(ins, 7, kStatuses[rnd.below(kStatuses.size())]);
        check(db, sqlite3_step(ins), "insert");
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        sqlite3_reset(ins);
    }
    exec(db, "COMMIT");
    // sqlite3_close refuses to close a connection that still has an unfinalized statement.
    sqlite3_finalize(ins);
    // The switch to WAL cannot happen inside a transaction, so it follows the COMMIT. The mode is
    // stored in the file, and closing the last connection folds the log back in, leaving one file
    // to rename.
    exec(db, "PRAGMA journal_mode=WAL");
    sqlite3_close(db);
}

std::string cachedTable(const std::string& cacheDir, int64_t rows)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(cacheDir) / PersonGenerator::version();
    fs::create_directories(dir);
    const fs::path file = dir / ("persons-" + std::to_string(rows) + ".db");
    if (fs::exists(file))
        return file.string();
    std::fprintf(stderr, "bench: generating %s rows into %s ...\n", sizeLabel(rows).c_str(), file.c_str());
    const auto t0 = std::chrono::steady_clock::now();
    // A run cut short leaves the .part file, which the exists test above does not look for, so the
    // next call generates again. Both names are in the same directory, so the rename does not
    // cross file systems.
    const fs::path tmp = file.string() + ".part";
    PersonGenerator::generate(tmp.string(), rows);
    fs::rename(tmp, file);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "bench: generated %s rows in %.1f s (%.0f MB)\n", sizeLabel(rows).c_str(), sec,
                 double(fs::file_size(file)) / 1e6);
    return file.string();
}

} // namespace bench
