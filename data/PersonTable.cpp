/*
 * Gives the SQL text that makes the person table and fills it, together with a small set of sample
 * rows. A caller runs createSql once, then insertSql for each row of demoPersons, binding the
 * row's seven fields in their declared order. Everything returned points to constants in static
 * storage, so it stays valid for the whole run.
 */
#include "PersonTable.h"

namespace data {

std::string_view PersonTable::createSql()
{
    // Of the seven columns a caller fills, Famil alone is NOT NULL, which is why DemoPerson holds
    // it as a plain string and the rest as optionals.
    return "CREATE TABLE Chelovek (\n"
           "    Soc_nom     INTEGER PRIMARY KEY AUTOINCREMENT,\n"
           "    Famil       TEXT NOT NULL,\n"
           "    Imya        TEXT,\n"
           "    Otchest     TEXT,\n"
           "    Kod_predp   INTEGER,\n"
           "    Dolgnost    TEXT,\n"
           "    Kod_addresa INTEGER,\n"
           "    Zan         TEXT\n"
           ") STRICT";
}

// The parameters follow DemoPerson field by field, famil at ?1 to zan at ?7, so the two must
// change together.
std::string_view PersonTable::insertSql()
{
    return "INSERT INTO Chelovek (Famil, Imya, Otchest, Kod_predp, Dolgnost, Kod_addresa, Zan) "
           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
}

std::span<const PersonTable::DemoPerson> PersonTable::demoPersons()
{
    // Enterprise codes repeat (several people work at one enterprise); the
    // newest hire has no address or status yet, so the demo shows NULLs too.
    static constexpr DemoPerson persons[] = {
        {"Иванов", "Иван", "Петрович", 101, "инженер", 1, "штатный"},
        {"Петрова", "Мария", "Сергеевна", 101, "бухгалтер", 2, "штатный"},
        {"Сидоров", "Алексей", "Николаевич", 102, "начальник отдела", 3, "штатный"},
        {"Кузнецова", "Ольга", "Викторовна", 102, "экономист", 4, "совместитель"},
        {"Смирнов", "Дмитрий", "Александрович", 103, "программист", 5, "штатный"},
        {"Попова", "Елена", "Игоревна", 103, "секретарь", 6, "в отпуске"},
        {"Васильев", "Сергей", "Михайлович", 101, "главный инженер", 7, "штатный"},
        {"Морозова", "Наталья", "Владимировна", 104, "юрисконсульт", 8, "совместитель"},
        {"Новиков", "Андрей", "Юрьевич", 104, "водитель", 9, "штатный"},
        {"Фёдорова", "Татьяна", "Андреевна", 102, "кассир", 10, "по договору"},
        {"Лебедева", "Анна", "Дмитриевна", 105, "менеджер", 11, "штатный"},
        {"Соколов", "Павел", "Олегович", 105, "стажёр", std::nullopt, std::nullopt},
    };
    return persons;
}

} // namespace data
