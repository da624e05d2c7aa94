// The account channel against the real database: roster rights, groups and users, passwords,
// export, import and roster membership. Callers log on through LOGON.

#include <gtest/gtest.h>

#include <algorithm>

#include "kernel/tests/AccountFixture.h"

namespace {

using namespace accounttest;

// The helpers turn each exchange into a plain value, either "ok" with the data read or the error
// text, so that a test can compare it in one line. A reply is a stream, so its fields must be read
// in the order the command wrote them.
class AccountCommandsTest : public AccountFixture {
protected:
    void SetUp() override
    {
        AccountFixture::SetUp();
        // A skip in the base SetUp returns from that function alone, so it has to be checked here
        // before anything is started.
        if (IsSkipped())
            return;
        Start();
    }
    // Rights of the dean (230) on the faculty: "+X" grants, "-X" denies, for his own SID, or
    // "g+X" for his group.
    void Grant(const std::vector<std::string>& rows)
    {
        std::vector<std::string> sql;
        for (const std::string& row : rows) {
            // An optional 'g' shifts the sign and the letter by one. "+R" becomes the row (500,
            // 230, 'R', 'T') and "g-R" becomes (500, 303, 'R', 'F'). Rows are added to those
            // already there, so a second Grant in a test extends the first.
            const bool group = row[0] == 'g';
            const char sign = row[group ? 1 : 0];
            const char letter = row[group ? 2 : 1];
            sql.push_back(Format("INSERT INTO ROSTER_ACL VALUES (500, %d, '%c', '%c')",
                                 group ? 303 : 230, letter, sign == '+' ? 'T' : 'F'));
        }
        Exec(sql);
    }
    TTransmitter& Dean() { return Caller("Деканат\\Деканов", "dean"); }

    std::string CreateGroup(TTransmitter& t, TSID roster, const std::string& name,
                            TSID* sid = nullptr)
    {
        TRequest r;
        r.SID(roster).Text(name);
        TReply reply = Send(t, "CREATEGROUP", r);
        // The SID is read only when the command succeeded and the caller wants it; otherwise *sid
        // keeps its old value.
        if (reply.Ok() && sid)
            *sid = reply.In->ReadInt64();
        return reply.Status;
    }
    // CREATEUSER: "ok:<password shown>" or the error.
    std::string CreateUser(TTransmitter& t, TSID roster, TSID group, const std::string& last,
                           bool given, const std::string& password, TSID* sid = nullptr)
    {
        TRequest r;
        // The two empty strings are the remaining parts of the name. given tells whether password
        // is the caller's choice; when it is false the server makes one up and password must be
        // empty.
        r.SID(roster).SID(group).Text(last).Text("").Text("").Bool(given).Text(password);
        TReply reply = Send(t, "CREATEUSER", r);
        if (!reply.Ok())
            return reply.Status;
        // The SID precedes the password in the reply, so it is read even when the caller did not
        // ask for it.
        const TSID id = reply.In->ReadInt64();
        if (sid)
            *sid = id;
        return "ok:" + reply.In->ReadString();
    }
    std::vector<std::string> ListGroups(TTransmitter& t, TSID roster, std::string* rights)
    {
        TRequest r;
        r.SID(roster);
        TReply reply = Send(t, "LISTGROUPS", r);
        // On failure the error text is the single element of the result and *rights is left as it
        // was.
        if (!reply.Ok())
            return {reply.Status};
        auto entries = ReadEntries(*reply.In, false);
        *rights = reply.In->ReadString();
        // Sorted so that the tests do not depend on the order in which the groups are sent.
        std::sort(entries.begin(), entries.end());
        return entries;
    }
};

TEST_F(AccountCommandsTest, RostersSeenFollowTheFirstRowOfTheCallersSIDs)
{
    TTransmitter& supervisor = Supervisor();
    TReply all = Send(supervisor, "LISTROSTERS");
    ASSERT_TRUE(all.Ok()) << all.Status;
    auto rosters = ReadEntries(*all.In, false);
    std::sort(rosters.begin(), rosters.end());
    EXPECT_EQ(rosters, (std::vector<std::string>{"2:Общий реестр:0", "500:Факультет:0"}));

    // The user is granted R, his group denied: the denial wins.
    Grant({"+R", "g-R"});
    TTransmitter& dean = Dean();
    TReply denied = Send(dean, "LISTROSTERS");
    ASSERT_TRUE(denied.Ok());
    // A caller with no visible roster gets a successful reply with an empty list, not an error.
    EXPECT_TRUE(ReadEntries(*denied.In, false).empty());
    // With the group's denial gone, the user's own grant of R is the row left to decide.
    Exec({"DELETE FROM ROSTER_ACL WHERE SID = 303"});
    // The caller is asked for anew after the rights have changed, here and in the tests below.
    TTransmitter& again = Dean();
    TReply granted = Send(again, "LISTROSTERS");
    ASSERT_TRUE(granted.Ok());
    EXPECT_EQ(ReadEntries(*granted.In, false), (std::vector<std::string>{"500:Факультет:0"}));
}

TEST_F(AccountCommandsTest, RightLettersOfTheCaller)
{
    std::string rights;
    TTransmitter& supervisor = Supervisor();
    EXPECT_EQ(ListGroups(supervisor, kFaculty, &rights),
              (std::vector<std::string>{"300:Студенты:1"}));
    EXPECT_EQ(rights, kAllRosterRights);

    // D is granted to the user but denied to his group, so it must be absent from the letters
    // returned: R, S and D go in, "RS" comes out.
    Grant({"+R", "+S", "+D", "g-D"});
    TTransmitter& dean = Dean();
    // The groups themselves are of no interest here, just the letters that come with them.
    ListGroups(dean, kFaculty, &rights);
    EXPECT_EQ(rights, "RS");
    // Right before existence.
    EXPECT_EQ(ListGroups(dean, 999, &rights), std::vector<std::string>{kDenied});
    // Roster 999 does not exist. The supervisor passes the check of rights and so gets as far as
    // the missing roster, while the dean above is told no more than that he is denied.
    EXPECT_EQ(ListGroups(supervisor, 999, &rights), std::vector<std::string>{"Реестр не найден."});
}

TEST_F(AccountCommandsTest, CreateGroupJoinsTheRosterAndItsAncestors)
{
    TTransmitter& supervisor = Supervisor();
    TSID sid = 0;
    EXPECT_EQ(CreateGroup(supervisor, kFaculty, "Новая", &sid), "ok");
    EXPECT_GE(sid, 100);
    // One request makes two memberships: the faculty, 500, and the common roster above it, 2.
    EXPECT_EQ(Rows(Format("SELECT ROLE_SID FROM ROLES WHERE MEMBER_SID = %lld ORDER BY 1",
                          static_cast<long long>(sid))),
              (std::vector<std::string>{"2", "500"}));
    // Group names are compared without regard to case.
    EXPECT_EQ(CreateGroup(supervisor, kFaculty, "НОВАЯ"), "Группа \"НОВАЯ\" уже существует.");
    // "Хор" is not among the faculty's groups, so the name has to be unique beyond the roster in
    // which the group is created.
    EXPECT_EQ(CreateGroup(supervisor, kFaculty, "Хор"), "Группа \"Хор\" уже существует.");

    // The roster's name rule: digits only, anchored at both ends.
    Exec({"UPDATE ROSTERS SET GROUP_NAME_REGEXP = '[0-9]+' WHERE SID = 500"});
    EXPECT_EQ(CreateGroup(supervisor, kFaculty, "123"), "ok");
    EXPECT_EQ(CreateGroup(supervisor, kFaculty, "a123"),
              "Название группы \"a123\" запрещено к использованию в реестре \"Факультет\".");
    EXPECT_EQ(CreateGroup(supervisor, kFaculty, "123a"),
              "Название группы \"123a\" запрещено к использованию в реестре \"Факультет\".");

    TTransmitter& dean = Dean();
    // "456" would satisfy the name rule, so the refusal comes from the right that the dean has not
    // been granted.
    EXPECT_EQ(CreateGroup(dean, kFaculty, "456"), kDenied);
}

TEST_F(AccountCommandsTest, GroupNameExpressions)
{
    // Each row sets the faculty's expression and creates a group of a name not used before.
    constexpr char kPrefix[] = "Ошибка в выражении для названий групп реестра: ";
    // A row of the table. name goes to CREATEGROUP after expression has been stored as the
    // faculty's rule.
    struct TCase {
        const char* expression;
        const char* name;
        std::string expected;  // "ok", "refused" or the error text
    };
    // Positions in the error texts count characters, not bytes: "(абв" fails at position 4, though
    // it takes 7 bytes in UTF-8. In "(а)\1б" the group takes the first letter of "ААБ", \1 asks
    // for the same letter again and "б" takes the last, so adding anchors around the expression
    // must not shift the group numbers.
    const std::vector<TCase> cases = {
        {"[a-z]+-[0-9]+", "ABC-12", "ok"},  // Latin, other case
        {"[a-z]+", "abc1", "refused"},      // anchored at the end
        {"[0-9]+", "x1", "refused"},        // anchored at the start
        {"[а-я]+", "ФИЗИКИ", "ok"},         // Cyrillic expression in lower case, name in upper
        {"[А-Я]+", "химики", "ok"},
        {"[а-я]+", "Ёжики", "ok"},  // the range takes ё, and case is ignored for it too
        {"Группа-[0-9]{2}", "группа-07", "ok"},
        {"Группа-[0-9]{2}", "группа-007", "refused"},
        {"ИУ|МТ", "мт", "ok"},  // alternatives cover the whole name
        {"ИУ|МТ", "ИУМТ", "refused"},
        {"(а)\\1б", "ААБ", "ok"},  // back references keep their numbers
        {"(а)\\9", "аа", "Ссылка \"\\9\" не поддерживается."},
        {"(абв", "абв", std::string(kPrefix) + "Ошибка расстановки скобок (позиция 4)"},
        {"[аб", "аб", std::string(kPrefix) + "Ошибка расстановки квадратных скобок (позиция 3)"},
        {"ф{3,2}", "ффф",
         std::string(kPrefix) + "В повторителе {n,m} n не должно превосходить m (позиция 6)"},
        // Exponential backtracking stops at the engine's limit.
        {"(\\w|\\w\\w)+\\d", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         std::string(kPrefix) + "Выражение слишком сложно для сопоставления с этим текстом"},
    };
    TTransmitter& supervisor = Supervisor();
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.expression) + " / " + c.name);
        // The expression is put into the SQL text as it stands, so a new case must not contain an
        // apostrophe.
        Exec({"UPDATE ROSTERS SET GROUP_NAME_REGEXP = '" + std::string(c.expression) +
              "' WHERE SID = 500"});
        const std::string refused = "Название группы \"" + std::string(c.name) +
                                    "\" запрещено к использованию в реестре \"Факультет\".";
        // A group created by an "ok" case stays for the cases after it, so a repeated name would
        // fail as a duplicate, even in another letter case.
        const std::string result = CreateGroup(supervisor, kFaculty, c.name);
        // The ordinary refusal is shortened to "refused" to match the table; any other result is
        // compared in full, so an unexpected error shows its own text.
        EXPECT_EQ(result == refused ? "refused" : result, c.expected);
    }
}

TEST_F(AccountCommandsTest, CreateUserPasswords)
{
    // The faculty keeps plain digit passwords of length 6.
    Grant({"+C", "+T"});
    TTransmitter& dean = Dean();
    TSID sid = 0;
    // A password sent together with "not given" contradicts itself and is refused before a user is
    // made: the same name is still free on the next line.
    EXPECT_EQ(CreateUser(dean, kFaculty, kStudents, "Новиков", false, "x"), kBadArgument);
    // The user is created, but without the right W the dean gets an empty string in place of the
    // generated password.
    EXPECT_EQ(CreateUser(dean, kFaculty, kStudents, "Новиков", false, "", &sid), "ok:");
    const std::string stored =
        Rows(Format("SELECT PSW FROM SUBJECTS WHERE SID = %lld", static_cast<long long>(sid)))[0];
    // Six digits, the first from 1 to 9, kept in readable form in PSW.
    EXPECT_EQ(stored.size(), 6u);
    EXPECT_NE(stored[0], '0');
    EXPECT_EQ(stored.find_first_not_of("0123456789"), std::string::npos);

    // W is the right that makes generated passwords visible to the caller.
    Grant({"+W"});
    TTransmitter& dean2 = Dean();
    const std::string shown = CreateUser(dean2, kFaculty, kStudents, "Новиков-2", false, "");
    // Three characters of "ok:" and six of the password.
    ASSERT_EQ(shown.size(), 3u + 6u) << shown;
    // "Новиков" was created above in the same group; the password given here plays no part in the
    // clash.
    EXPECT_EQ(CreateUser(dean2, kFaculty, kStudents, "Новиков", true, "abc"),
              "Пользователь \"Новиков\" уже существует в группе \"Студенты\".");
    // A colon is not allowed in a password. The tests that cut a password out of an entry at its
    // last colon depend on this.
    EXPECT_EQ(CreateUser(dean2, kFaculty, kStudents, "Плохой", true, "a:b"),
              "Недопустимый пароль.");
    // A group outside the roster.
    EXPECT_EQ(CreateUser(dean2, kFaculty, kChair, "Чужой", true, "abc"), kDenied);

    // The fixed roster hashes passwords; the new user logs on with his.
    TTransmitter& supervisor = Supervisor();
    // A password chosen by the caller is not sent back, so nothing follows "ok:" even for the
    // supervisor.
    EXPECT_EQ(CreateUser(supervisor, kFixedRosterSID, kChair, "Доцентов", true, "доцент", &sid),
              "ok:");
    // The query joins three values into one text: '-' for an empty PSW, 32 for the length of the
    // salt and 40 for the length of the code, which gives "-3240".
    EXPECT_EQ(Rows(Format("SELECT COALESCE(PSW, '-') || CHAR_LENGTH(PSW_SALT) || "
                          "CHAR_LENGTH(PSW_CODE) FROM SUBJECTS WHERE SID = %lld",
                          static_cast<long long>(sid))),
              std::vector<std::string>{"-3240"});
    TTransmitter& t = NewTransmitter();
    EXPECT_TRUE(Logon(t, "Кафедра\\Доцентов", "доцент").Ok());
}

TEST_F(AccountCommandsTest, FailingDeletesChangeNothing)
{
    TTransmitter& supervisor = Supervisor();
    const auto before = Snapshot();
    TRequest other;
    // Petrov is in the students' group but the teacher is not. One wrong SID must fail the whole
    // list, with Petrov kept.
    other.SID(kFaculty).SID(kStudents).SIDs({kPetrov, kTeacher});
    EXPECT_EQ(Send(supervisor, "DELETEUSERS", other).Status, kDenied);
    TRequest twice;
    twice.SID(kFaculty).SID(kStudents).SIDs({kPetrov, kPetrov});
    EXPECT_EQ(Send(supervisor, "DELETEUSERS", twice).Status, "Duplicate SIDs are not allowed.");
    TRequest outside;
    // The same for groups: the chair is not in the faculty, so the students' group must survive
    // too.
    outside.SID(kFaculty).SIDs({kStudents, kChair});
    EXPECT_EQ(Send(supervisor, "DELETEGROUPS", outside).Status, kDenied);
    // Compared once after all three refusals, so a change made by any of them would show.
    EXPECT_EQ(Snapshot(), before);

    // The same kind of request with just the valid SID succeeds, which shows that the refusals
    // above were caused by the other list items.
    TRequest ok;
    ok.SID(kFaculty).SID(kStudents).SIDs({kPetrov});
    EXPECT_TRUE(Send(supervisor, "DELETEUSERS", ok).Ok());
    EXPECT_EQ(Rows("SELECT SID FROM SUBJECTS WHERE SID = 202"), std::vector<std::string>{});
}

// A SID list longer than the cap is refused by its length before any of it is looked at; one
// at the cap is read and gets the command's own answer.
TEST_F(AccountCommandsTest, SIDListsAreCappedInLength)
{
    TTransmitter& supervisor = Supervisor();
    // Builds a list of count distinct SIDs: Petrov first, then made-up ones from 1000000 on. For 3
    // that is Petrov, 1000000 and 1000001. With no duplicates in it, the list cannot be refused
    // for that reason instead.
    auto users = [](int32_t count) {
        TSIDArray sids{kPetrov};
        for (TSID sid = 1000000; static_cast<int32_t>(sids.size()) < count; ++sid)
            sids.push_back(sid);
        return sids;
    };
    TRequest atCap;
    atCap.SID(kFaculty).SID(kStudents).SIDs(users(kMaxIdentifierListLength)).Bool(false);
    // A list at the cap is read: its unknown users get the command's own answer.
    EXPECT_EQ(Send(supervisor, "EXPORTUSERS", atCap).Status, kDenied);

    const auto before = Snapshot();
    // The message names both the length received and the cap, here one apart.
    const std::string refused = Format(kIdentifierListTooLongMessage, kMaxIdentifierListLength + 1,
                                       kMaxIdentifierListLength);
    TRequest del;
    // A real user stands first in the list, so a command that worked through it before checking
    // the length would change the snapshot.
    del.SID(kFaculty).SID(kStudents).SIDs(users(kMaxIdentifierListLength + 1));
    EXPECT_EQ(Send(supervisor, "DELETEUSERS", del).Status, refused);
    TRequest move;
    move.SID(kFaculty).SID(kStudents).SIDs(users(kMaxIdentifierListLength + 1)).SID(kChair);
    EXPECT_EQ(Send(supervisor, "MOVEUSERS", move).Status, refused);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(AccountCommandsTest, AnAssignerIsNotDeletedWhileHisTasksExist)
{
    // Sets up one task assigned by user 210, the teacher. The cell is inserted first, then the
    // object that refers to it, then the task under the object's ID, 5000.
    Exec({"INSERT INTO CELLS (CELL_ID, BAG_SIZE, BAG, HASH) VALUES (1, 1, 'x', NULL)",
          "INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, OBJECT_NAME_UPPER, "
          "VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID, HAS_SECURITY, HAS_NESTED_SECURITY) VALUES "
          "(5000, 0, 'T', 'task', 'TASK', 1, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP, 1, 'F', 'F')",
          "INSERT INTO TM_TASKS (ID, ASSIGNER_USER_SID, ASSIGN_DATE) VALUES (5000, 210, "
          "CURRENT_TIMESTAMP)"});
    TTransmitter& supervisor = Supervisor();
    const auto before = Snapshot();
    TRequest user;
    user.SID(kFixedRosterSID).SID(kChair).SIDs({kTeacher});
    // The right and the membership are in order here, so what stops the deletion is the task that
    // names the user.
    EXPECT_EQ(Send(supervisor, "DELETEUSERS", user).Status,
              "Пользователь \"Учитель\" назначал задания и не может быть удален.");
    TRequest group;
    group.SID(kFixedRosterSID).SIDs({kChair});
    // Deleting a group would take its users with it, so the same task blocks it, with a message
    // that names the group instead of the user.
    EXPECT_EQ(Send(supervisor, "DELETEGROUPS", group).Status,
              "Группа \"Кафедра\" содержит пользователей, назначавших задания, и не может быть "
              "удалена.");
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(AccountCommandsTest, UpdateAndMove)
{
    TTransmitter& supervisor = Supervisor();
    TRequest rename;
    // A change of letter case alone is allowed: the group must not be counted as a duplicate of
    // itself.
    rename.SID(kFaculty).SID(kStudents).Text("СТУДЕНТЫ");
    EXPECT_TRUE(Send(supervisor, "UPDATEGROUP", rename).Ok());
    TRequest taken;
    // "Хор" belongs to another group, so here the comparison without regard to case does refuse
    // the name.
    taken.SID(kFixedRosterSID).SID(kStudents).Text("хор");
    EXPECT_EQ(Send(supervisor, "UPDATEGROUP", taken).Status, "Группа \"хор\" уже существует.");

    TRequest user;
    // Petrov would become a second "Иванов Петр" in his group. The message shows the group as
    // "СТУДЕНТЫ", the name given by the rename above.
    user.SID(kFaculty).SID(kStudents).SID(kPetrov).Text("Иванов").Text("Петр").Text("");
    EXPECT_EQ(Send(supervisor, "UPDATEUSER", user).Status,
              "Пользователь \"Иванов Петр\" уже существует в группе \"СТУДЕНТЫ\".");

    TRequest same;
    // The request carries the roster, the present group, the users and the target group. A target
    // equal to the present group is a bad argument, not a move that does nothing.
    same.SID(kFixedRosterSID).SID(kStudents).SIDs({kPetrov}).SID(kStudents);
    EXPECT_EQ(Send(supervisor, "MOVEUSERS", same).Status, kBadArgument);
    TRequest move;
    move.SID(kFixedRosterSID).SID(kStudents).SIDs({kPetrov}).SID(kChair);
    EXPECT_TRUE(Send(supervisor, "MOVEUSERS", move).Ok());
    // Passwords keep their stored form: he logs on in the new group with the old one.
    TTransmitter& t = NewTransmitter();
    EXPECT_TRUE(Logon(t, "Кафедра\\Петров", "petrov").Ok());
}

TEST_F(AccountCommandsTest, ExportShowsPlainPasswordsAndHidesHashedOnes)
{
    Grant({"+R"});
    TTransmitter& dean = Dean();
    TRequest withPasswords;
    // The closing flag asks for passwords. R alone lets the dean see the roster but not them, so
    // the whole export is denied instead of coming back with blanks.
    withPasswords.SID(kFaculty).SIDs({kStudents}).Bool(true);
    EXPECT_EQ(Send(dean, "EXPORTGROUPS", withPasswords).Status, kDenied);

    TTransmitter& supervisor = Supervisor();
    TRequest r;
    r.SID(kFaculty).SIDs({kStudents}).Bool(true);
    TReply reply = Send(supervisor, "EXPORTGROUPS", r);
    ASSERT_TRUE(reply.Ok()) << reply.Status;
    // The group's row comes first, then its users by name and not by SID: 203, 200, 201, 202. The
    // list is not sorted here, so the order is part of the check. Just the password kept in plain
    // form is shown; the other users get the fixed marker in its place.
    EXPECT_EQ(ReadEntries(*reply.In, true),
              (std::vector<std::string>{"300:Студенты:1", "203:Безпаролев:2:\\пароль зашифрован\\",
                                        "200:Иванов Иван Иванович:2:\\пароль зашифрован\\",
                                        "201:Иванов Петр:2:plain2",
                                        "202:Петров:2:\\пароль зашифрован\\"}));
    TRequest some;
    // The users are asked for in the order Petrov, Ivanov and come back the other way round. With
    // the flag off the password field stays in the entry but is empty.
    some.SID(kFaculty).SID(kStudents).SIDs({kPetrov, kIvanovPetr}).Bool(false);
    TReply users = Send(supervisor, "EXPORTUSERS", some);
    ASSERT_TRUE(users.Ok()) << users.Status;
    EXPECT_EQ(ReadEntries(*users.In, true),
              (std::vector<std::string>{"300:Студенты:1", "201:Иванов Петр:2:", "202:Петров:2:"}));
}

TEST_F(AccountCommandsTest, GeneratedPasswordsAreSetEvenWhenNotShown)
{
    // P allows passwords to be generated, but without W they are not shown.
    Grant({"+P"});
    TTransmitter& dean = Dean();
    // Takes the plain password, else the hashed one, else '-', so that each user has a value to
    // compare. Both queries sort by SID, which makes row i the same user before and after.
    const auto before = Rows("SELECT COALESCE(PSW, PSW_CODE, '-') FROM SUBJECTS WHERE "
                             "PARENT_SID = 300 ORDER BY SID");
    TRequest r;
    r.SID(kFaculty).SIDs({kStudents});
    TReply reply = Send(dean, "GENERATEGROUPPASSWORDS", r);
    ASSERT_TRUE(reply.Ok()) << reply.Status;
    // The reply succeeds with a count of 0: the passwords have been set, and none are listed for
    // this caller.
    EXPECT_EQ(reply.In->ReadInteger(), 0);
    // PSW_CODE is not consulted this time: a user whose new password was not stored in plain form
    // would yield '-' and fail the length check below.
    const auto after = Rows("SELECT COALESCE(PSW, '-') FROM SUBJECTS WHERE PARENT_SID = 300 "
                            "ORDER BY SID");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_NE(after[i], before[i]);
        EXPECT_EQ(after[i].size(), 6u);  // the faculty stores plain passwords
    }

    Grant({"+W"});
    TTransmitter& shown = Dean();
    TRequest one;
    one.SID(kFaculty).SID(kStudents).SIDs({kPetrov});
    TReply generated = Send(shown, "GENERATEUSERPASSWORDS", one);
    ASSERT_TRUE(generated.Ok()) << generated.Status;
    const auto entries = ReadEntries(*generated.In, true);
    // The group's row and the one user asked for.
    ASSERT_EQ(entries.size(), 2u);
    // The password is what follows the last colon of the entry, whatever the name before it holds.
    const std::string password = entries[1].substr(entries[1].rfind(':') + 1);
    TTransmitter& t = NewTransmitter();
    // Logging on shows that the password displayed is the one in force.
    EXPECT_TRUE(Logon(t, "Студенты\\Петров", password).Ok());
}

TEST_F(AccountCommandsTest, ImportIsAllOrNothing)
{
    TTransmitter& supervisor = Supervisor();
    const auto before = Snapshot();
    TRequest noGroup;
    // A user entry with no group entry before it has nowhere to go.
    noGroup.SID(kFaculty).Entries({{0, "Сам По Себе", skUser, "p1"}}).Bool(true);
    TReply first = Send(supervisor, "IMPORTUSERS", noGroup);
    // A failed import is still a successful exchange. The outcome is inside the reply: a success
    // flag, the index of the entry at fault, the message and then the resulting entries.
    ASSERT_TRUE(first.Ok()) << first.Status;
    EXPECT_FALSE(first.In->ReadBoolean());
    EXPECT_EQ(first.In->ReadInteger(), 0);
    EXPECT_EQ(first.In->ReadString(), "Не указано название группы (должно размещаться в "
                                      "отдельной строке и оканчиваться двоеточием).");

    TRequest third;
    // The group and the first user are valid and the fault sits in the last entry, so the import
    // has work to undo when it fails.
    third.SID(kFaculty)
        .Entries({{0, "Импорт", skGroup, ""},
                  {0, "Первый", skUser, "p1"},
                  {0, "Второй", skUser, "bad:password"}})
        .Bool(true);
    TReply failed = Send(supervisor, "IMPORTUSERS", third);
    ASSERT_TRUE(failed.Ok()) << failed.Status;
    EXPECT_FALSE(failed.In->ReadBoolean());
    // Entries are counted from 0, so 2 is the third one, with the colon in its password.
    EXPECT_EQ(failed.In->ReadInteger(), 2);
    EXPECT_EQ(failed.In->ReadString(), "Недопустимый пароль.");
    // No resulting entries are listed after a failure.
    EXPECT_EQ(failed.In->ReadInteger(), 0);
    EXPECT_EQ(Snapshot(), before);

    TRequest good;
    // The same names go through now, which they could not if the failed import had left its group
    // behind. The flag is false and the passwords are empty, so the server generates them.
    good.SID(kFaculty)
        .Entries({{0, "Импорт", skGroup, ""}, {0, "Первый", skUser, ""}, {0, "Второй", skUser, ""}})
        .Bool(false);
    TReply ok = Send(supervisor, "IMPORTUSERS", good);
    ASSERT_TRUE(ok.Ok()) << ok.Status;
    EXPECT_TRUE(ok.In->ReadBoolean());
    // -1 stands for no entry at fault.
    EXPECT_EQ(ok.In->ReadInteger(), -1);
    EXPECT_EQ(ok.In->ReadString(), "");
    const auto entries = ReadEntries(*ok.In, true);
    ASSERT_EQ(entries.size(), 3u);
    // Entry 0 is the group, so entry 2 is the second user, who logs on below.
    const std::string password = entries[2].substr(entries[2].rfind(':') + 1);
    EXPECT_EQ(password.size(), 6u);
    TTransmitter& t = NewTransmitter();
    EXPECT_TRUE(Logon(t, "Импорт\\Второй", password).Ok());

    // A count larger than the request can hold is refused before anything is read.
    TRequest huge;
    huge.SID(kFaculty).Int(1000000000);
    EXPECT_EQ(Send(supervisor, "IMPORTUSERS", huge).Status, kBadArgument);
}

TEST_F(AccountCommandsTest, RosterMembership)
{
    TTransmitter& supervisor = Supervisor();
    TRequest fromFixed;
    // A group cannot be taken out of the fixed roster.
    fromFixed.SID(kFixedRosterSID).SIDs({kChair});
    EXPECT_EQ(Send(supervisor, "EXCLUDEGROUPS", fromFixed).Status, kBadArgument);
    TRequest moveOut;
    // INCLUDEGROUPS takes the source roster, the groups, the target roster and a flag that is true
    // for a move and false for a copy. A move out of the fixed roster would remove the group from
    // it, so it is refused like the exclusion above.
    moveOut.SID(kFixedRosterSID).SIDs({kChair}).SID(kFaculty).Bool(true);
    EXPECT_EQ(Send(supervisor, "INCLUDEGROUPS", moveOut).Status, kBadArgument);
    TRequest into;
    // The fixed roster is not accepted as a target either, even for a copy.
    into.SID(kFaculty).SIDs({kStudents}).SID(kFixedRosterSID).Bool(false);
    EXPECT_EQ(Send(supervisor, "INCLUDEGROUPS", into).Status, kBadArgument);

    TRequest copy;
    // A copy leaves the chair in the fixed roster and adds it to the faculty.
    copy.SID(kFixedRosterSID).SIDs({kChair}).SID(kFaculty).Bool(false);
    EXPECT_TRUE(Send(supervisor, "INCLUDEGROUPS", copy).Ok());
    TRequest again;
    again.SID(kFixedRosterSID).SIDs({kChair}).SID(kFaculty).Bool(false);
    EXPECT_EQ(Send(supervisor, "INCLUDEGROUPS", again).Status,
              "Группа \"Кафедра\" уже присутствует в реестре \"Факультет\".");
    TRequest exclude;
    // The chair is in the faculty at this point, so it is the repetition that gets refused.
    exclude.SID(kFaculty).SIDs({kChair, kChair});
    EXPECT_EQ(Send(supervisor, "EXCLUDEGROUPS", exclude).Status, "Duplicate SIDs are not allowed.");
    TRequest excludeOne;
    excludeOne.SID(kFaculty).SIDs({kChair});
    EXPECT_TRUE(Send(supervisor, "EXCLUDEGROUPS", excludeOne).Ok());
    // 301 is the chair. The membership added by the copy is gone and the one in roster 2 remains.
    EXPECT_EQ(Rows("SELECT ROLE_SID FROM ROLES WHERE MEMBER_SID = 301"),
              std::vector<std::string>{"2"});
}

TEST_F(AccountCommandsTest, ChangeMyPassword)
{
    auto change = [this](TTransmitter& t, const std::string& current, const std::string& next) {
        TRequest r;
        r.Text(current).Text(next);
        return Send(t, "CHANGEMYPASSWORD", r).Status;
    };
    TTransmitter& dean = Dean();  // holds SID 5, plain password
    // A wrong current password is reported as such because the dean may use the command; compare
    // the student below.
    EXPECT_EQ(change(dean, "wrong", "new"), "Текущий пароль указан неверно.");
    EXPECT_EQ(change(dean, "dean", "new"), "ok");
    // The new password is kept in the same plain form as the old one.
    EXPECT_EQ(Rows("SELECT PSW FROM SUBJECTS WHERE SID = 230"), std::vector<std::string>{"new"});
    TTransmitter& student = Caller("Студенты\\Петров", "petrov");
    // The student gives his current password correctly and is denied all the same, so knowing it
    // is not enough to use the command.
    EXPECT_EQ(change(student, "petrov", "new"), kDenied);
    TTransmitter& supervisor = Supervisor();
    EXPECT_EQ(change(supervisor, kSupervisorPassword, "другой"), "ok");
    // PSW is still empty after the change, so the new password was not stored in readable form.
    // The logon below shows that it works.
    EXPECT_EQ(Rows("SELECT COALESCE(PSW, 'hashed') FROM SUBJECTS WHERE SID = 1"),
              std::vector<std::string>{"hashed"});
    TTransmitter& t = NewTransmitter();
    EXPECT_TRUE(Logon(t, "Администраторы\\Супервизор", "другой").Ok());
}

TEST_F(AccountCommandsTest, TruncatedRequestsFailWithoutChanges)
{
    TTransmitter& supervisor = Supervisor();
    const auto before = Snapshot();
    for (const char* command : {"CREATEGROUP", "CREATEUSER", "DELETEUSERS", "DELETEGROUPS",
                                "UPDATEUSER", "UPDATEGROUP", "MOVEUSERS", "SETUSERPASSWORD",
                                "EXPORTGROUPS", "IMPORTUSERS", "INCLUDEGROUPS", "VALIDATEUSER"}) {
        TRequest r;
        // Each request ends after the roster and the number 3. IMPORTUSERS, for one, takes the 3
        // for a count of entries and finds none behind it.
        r.SID(kFaculty).Int(3);
        // The commands may fail with different texts, so the test asks just that none of them
        // reports success.
        EXPECT_NE(Send(supervisor, command, r).Status, "ok") << command;
    }
    EXPECT_EQ(Snapshot(), before);
    TRequest r;
    // Command names are case-sensitive: "createGroup" is unknown although "CREATEGROUP" exists.
    EXPECT_EQ(Send(supervisor, "createGroup", r).Status, "Неизвестная команда.");
}

}  // namespace
