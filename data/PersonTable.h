#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace data {

// The person table as this program's own tools create it. The program itself
// never relies on this definition: it must also work on a person table that
// it did not create (not STRICT, more columns, other declared types).
struct PersonTable {
    // The alias under which the program reaches the table's database, exactly
    // as the window names it: two blanks, one before "2" and one before "v2".
    static constexpr std::string_view alias = "Lab 2 v2";
    // The name the table data set uses; ".DB" selects the engine's own format.
    static constexpr std::string_view fileName = "Chelovek.DB";
    // The name in SQL text.
    static constexpr std::string_view name = "Chelovek";

    // The columns in table order. Soc_nom is the rowid alias, so a row
    // inserted without a key gets the next number from SQLite; AUTOINCREMENT
    // makes that number larger than any key the table ever held, so that the
    // key of a deleted person never names a new one.
    static constexpr std::array<std::string_view, 8> columns = {
        "Soc_nom", "Famil", "Imya", "Otchest", "Kod_predp", "Dolgnost", "Kod_addresa", "Zan",
    };

    // CREATE TABLE Chelovek (...) STRICT, keys by AUTOINCREMENT: STRICT makes SQLite refuse a value
    // of the wrong type, such as 'abc' in Kod_predp, which a plain table would
    // store as text.
    static std::string_view createSql();

    // One demo person; an empty optional is NULL in the table.
    struct DemoPerson {
        std::string_view famil;
        std::optional<std::string_view> imya;
        std::optional<std::string_view> otchest;
        std::optional<int64_t> kodPredp;
        std::optional<std::string_view> dolgnost;
        std::optional<int64_t> kodAddresa;
        std::optional<std::string_view> zan;
    };

    // A dozen persons, in the order they are inserted: in a new table they get
    // the keys 1, 2, ... in this order.
    static std::span<const DemoPerson> demoPersons();

    // INSERT of one person with the seven non-key columns as parameters ?1..?7
    // in table order; the key numbers itself.
    static std::string_view insertSql();

    // The same table on a PostgreSQL server: soc_nom an identity column that
    // numbers itself, the names unquoted, so the catalog spells them in lower case.
    static std::string_view createPostgresSql();
    // As insertSql with the markers $1..$7.
    static std::string_view insertPostgresSql();
};

} // namespace data
