/*
 * Pins down access tokens, which are ordered lists of 64-bit SIDs, and the subject records for
 * roles, users and groups. In a token the position carries meaning: the first SID is the user and
 * the second the group, while supervisor rights come from the SID 1. The subject tests fill a
 * record, turn it into bytes with StreamFormOf, load those bytes back through InputOver and
 * compare, then go on to copying, short names and display order. MessageOf turns a raised
 * exception into its text, so refusals are checked by exact wording.
 */
#include <gtest/gtest.h>

#include "mod/oxelSystem/tests/TestUtil.h"

#include "mod/oxelSystem/AccessTokens.h"
#include "mod/oxelSystem/Subjects.h"

TEST(AccessToken, SupervisorAsRoleUserAndGroup)
{
    TAccessToken token;
    // SID 1 stands third here, at index 2, so supervisor rights do not depend on its being the
    // user or group entry.
    token.AssignSIDs(TSIDArray{57, 12, 1});
    EXPECT_TRUE(token.IsSupervisor());
    EXPECT_NO_THROW(token.CheckSupervisor());
    EXPECT_EQ(token.GetUserSID(), 57);
    EXPECT_EQ(token.GetGroupSID(), 12);
    EXPECT_EQ(token.SIDsAsText(), "57,12,1");
    EXPECT_EQ(token.GetSIDCount(), 3);
    EXPECT_EQ(token.IndexOfSID(1), 2);
    EXPECT_EQ(token.GetSIDs(2), 1);
    // Valid indexes run from 0 to count - 1, so 3 is the first one past the end of this
    // three-element token.
    EXPECT_EQ(MessageOf([&] { token.GetSIDs(3); }), "Bad SID index 3 (count = 3).");
    EXPECT_EQ(MessageOf([&] { token.GetSIDs(-1); }), "Bad SID index -1 (count = 3).");

    TAccessToken user;
    // The only SID is also the user entry, and it still grants supervisor rights.
    user.AddSID(1);
    EXPECT_TRUE(user.IsSupervisor());

    TAccessToken other;
    // The third SID is 4294967297, whose low 32 bits equal 1. The supervisor check must compare
    // all 64 bits, or this token would pass as a supervisor.
    other.AssignSIDs(TSIDArray{57, 12, int64_t(1) + (int64_t(1) << 32)});
    EXPECT_FALSE(other.IsSupervisor());
    EXPECT_EQ(MessageOf([&] { other.CheckSupervisor(); }), "Доступ запрещен.");
}

TEST(AccessToken, EmptyAndPartialTokens)
{
    TAccessToken token;
    EXPECT_TRUE(token.GetEmpty());
    EXPECT_FALSE(token.GetHasUserSID());
    EXPECT_EQ(token.SIDsAsText(), "");
    EXPECT_FALSE(token.IsSupervisor());
    // A missing user raises an exception instead of returning 0, so callers that can meet an empty
    // token ask GetHasUserSID first.
    EXPECT_EQ(MessageOf([&] { token.GetUserSID(); }), "User information is not available.");

    // The first SID added to an empty token becomes its user; the group stays unavailable until
    // there is a second one.
    token.AddSID(57);
    EXPECT_TRUE(token.GetHasUserSID());
    EXPECT_FALSE(token.GetHasGroupSID());
    EXPECT_EQ(token.GetUserSID(), 57);
    EXPECT_EQ(MessageOf([&] { token.GetGroupSID(); }), "Group information is not available.");
    token.Clear();
    EXPECT_TRUE(token.GetEmpty());
}

TEST(AccessToken, StreamFormAndAssign)
{
    TAccessToken token;
    token.AssignSIDs(TSIDArray{57, 12, 4});
    const std::string bytes = StreamFormOf(token);
    // A 4-byte count followed by three 8-byte SIDs makes 28 bytes.
    EXPECT_EQ(bytes.size(), 4u + 3 * 8);

    TAccessToken copy;
    // The stray 99 shows that LoadData replaces the old contents: appending would leave four SIDs.
    copy.AddSID(99);
    InputOver in(bytes);
    copy.LoadData(in.input);
    EXPECT_EQ(copy.GetSIDArray(), token.GetSIDArray());

    TAccessToken assigned;
    assigned.Assign(token);
    // Changing the source after Assign shows that the assigned token has its own array.
    token.AddSID(5);
    EXPECT_EQ(assigned.GetSIDArray(), (TSIDArray{57, 12, 4}));

    // A refused count leaves the token as it was.
    InputOver bad(std::string("\xFF\xFF\xFF\xFF", 4));
    // Four FF bytes are -1 as a signed 32-bit count.
    EXPECT_EQ(MessageOf([&] { copy.LoadData(bad.input); }),
              "ReadInputSIDs: Invalid SID count: -1.");
    EXPECT_EQ(copy.GetSIDArray(), (TSIDArray{57, 12, 4}));
    // The count of 3 is acceptable, but only 27 of the 28 bytes are there, so the load fails
    // inside the last SID.
    InputOver shortData(bytes.substr(0, bytes.size() - 1));
    EXPECT_NE(MessageOf([&] { copy.LoadData(shortData.input); }), "<no exception>");
    EXPECT_EQ(copy.GetSIDCount(), 3);
}

TEST(SubjectInfo, KindCodes)
{
    EXPECT_EQ(DecodeSubjectKind(0), skRole);
    EXPECT_EQ(DecodeSubjectKind(2), skUser);
    // Codes outside the known kinds are refused on both sides, so a damaged kind byte cannot
    // become an enum value without a name.
    EXPECT_EQ(MessageOf([] { DecodeSubjectKind(3); }), "Bad subject kind code: 3.");
    EXPECT_EQ(MessageOf([] { DecodeSubjectKind(-1); }), "Bad subject kind code: -1.");

    TSubjectKinds kinds{skUser};
    EXPECT_TRUE(kinds.Contains(skUser));
    EXPECT_FALSE(kinds.Contains(skGroup));
    kinds.Include(skGroup);
    kinds.Exclude(skUser);
    EXPECT_EQ(kinds, (TSubjectKinds{skGroup}));
    EXPECT_TRUE(TSubjectKinds().Empty());
}

TEST(SubjectInfo, StreamFormAndRefusedKind)
{
    TSubjectInfo s;
    // This SID needs 33 bits; cut to 32 it would come back as 7.
    s.SID = 0x100000007;
    s.Name = "Иванов Пётр";
    s.Kind = skUser;
    const std::string bytes = StreamFormOf(s);
    // SID, name length, name bytes and one kind byte. Name.size() counts bytes, not letters: in
    // UTF-8 this name takes 21, which gives 34 in all.
    ASSERT_EQ(bytes.size(), 8u + 4 + s.Name.size() + 1);
    EXPECT_EQ(bytes.back(), '\x02');

    TSubjectInfo back;
    InputOver in(bytes);
    back.LoadData(in.input);
    EXPECT_EQ(back.SID, s.SID);
    EXPECT_EQ(back.Name, s.Name);
    EXPECT_EQ(back.Kind, skUser);
    EXPECT_EQ(in.input.Remaining(), 0);

    std::string bad = bytes;
    // Only the final byte, the kind, is spoilt. The SID and name before it are well formed, so the
    // refusal can only come from the kind code.
    bad.back() = '\x03';
    InputOver badIn(bad);
    EXPECT_EQ(MessageOf([&] { back.LoadData(badIn.input); }), "Bad subject kind code: 3.");
    EXPECT_EQ(back.Name, s.Name);  // unchanged by the refused load
}

TEST(SubjectInfo, ExtraTravelsForUsersOnly)
{
    TExtSubjectInfo group;
    group.SID = 12;
    group.Name = "10 А";
    group.Kind = skGroup;
    group.Extra = "not sent";
    const std::string groupBytes = StreamFormOf(group);
    EXPECT_EQ(groupBytes.size(), 8u + 4 + group.Name.size() + 1);

    TExtSubjectInfo back;
    // The old text must disappear on load: a group entry carries no extra text, and a reused
    // object would otherwise keep that of its previous subject.
    back.Extra = "old";
    InputOver in(groupBytes);
    back.LoadData(in.input);
    EXPECT_EQ(back.Kind, skGroup);
    EXPECT_EQ(back.Extra, "");

    TExtSubjectInfo user;
    user.SID = 57;
    user.Name = "Иванов";
    user.Kind = skUser;
    user.Extra = "пароль";
    const std::string userBytes = StreamFormOf(user);
    // For a user, the extra text follows the kind byte as another sized string, with 4 bytes of
    // length before it.
    EXPECT_EQ(userBytes.size(), 8u + 4 + user.Name.size() + 1 + 4 + user.Extra.size());
    InputOver in2(userBytes);
    back.LoadData(in2.input);
    EXPECT_EQ(back.Extra, "пароль");

    // A plain reader of a user entry leaves the extra text unread.
    TSubjectInfo plain;
    InputOver in3(userBytes);
    plain.LoadData(in3.input);
    // The unread rest is the length prefix and the text. Whoever reads user entries one after
    // another needs TExtSubjectInfo, or the next read starts in the middle of this one.
    EXPECT_EQ(in3.input.Remaining(), static_cast<int32_t>(4 + user.Extra.size()));
}

TEST(SubjectInfo, CloneAndAssign)
{
    TExtSubjectInfo user;
    user.SID = 57;
    user.Name = "Иванов";
    user.Kind = skUser;
    user.Extra = "x";
    const std::unique_ptr<TSubjectInfo> copy = user.Clone();
    // Clone returns a base pointer but must keep the dynamic type, or Extra would be lost.
    auto* ext = dynamic_cast<TExtSubjectInfo*>(copy.get());
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->SID, 57);
    EXPECT_EQ(ext->Name, "Иванов");
    EXPECT_EQ(ext->Extra, "x");

    TSubjectInfo plain;
    // Assign accepts neither direction between the plain and the extended class. The second
    // refusal comes before anything is copied, since user keeps its name although plain's is
    // empty.
    EXPECT_EQ(MessageOrAssertionOf([&] { plain.Assign(user); }), "<assertion>");
    EXPECT_EQ(MessageOrAssertionOf([&] { user.Assign(plain); }), "<assertion>");
    EXPECT_EQ(user.Name, "Иванов");

    TSubjectDescriptor d;
    // A new descriptor already has a subject, so its fields can be filled in without creating one
    // first.
    ASSERT_NE(d.Subject, nullptr);
    EXPECT_EQ(d.Subject->SID, 0);
    EXPECT_EQ(d.GroupSID, 0);
}

TEST(SubjectInfo, ShortNames)
{
    struct Case {
        const char* name;
        TSubjectKind kind;
        const char* shortName;
    };
    // Only users are shortened: the surname stays whole and each further word gives an initial.
    // Role and group names pass unchanged however many words they have.
    const Case cases[] = {
        {"Иванов", skUser, "Иванов"},
        {"Иванов Пётр Сергеевич", skUser, "Иванов П. С."},
        {"Иванов Пётр", skUser, "Иванов П."},
        {"", skUser, ""},
        {"Иванов  Сергеевич", skUser, "Иванов"},  // no first name: no initials at all
        {"Учителя школы 5", skGroup, "Учителя школы 5"},
        {"Ёжики в тумане", skRole, "Ёжики в тумане"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TSubjectInfo::ShortenName(c.name, c.kind), c.shortName) << c.name;
    TSubjectInfo s;
    s.Name = "Ёлкин Эдуард Юрьевич";
    s.Kind = skUser;
    EXPECT_EQ(s.GetShortName(), "Ёлкин Э. Ю.");
}

TEST(SubjectInfo, UiSortByKindThenRussianOrder)
{
    const struct {
        const char* name;
        TSubjectKind kind;
    } input[] = {
        {"Жуков", skUser},  {"А", skGroup},      {"ёлкин", skUser}, {"Я", skRole},
        {"Егоров", skUser}, {"Абрамов", skUser}, {"б", skGroup},
    };
    std::vector<std::unique_ptr<TSubjectInfo>> list;
    for (const auto& i : input) {
        auto s = std::make_unique<TSubjectInfo>();
        s->Name = i.name;
        s->Kind = i.kind;
        list.push_back(std::move(s));
    }
    // Roles come first, then groups, then users. Within a kind the order ignores case and puts ё
    // between е and ж, so ёлкин lands between Егоров and Жуков; plain code point order would put
    // it last.
    TSubjectInfo::UiSort(list);
    std::vector<std::string> names;
    for (const auto& s : list)
        names.push_back(s->Name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Я", "А", "б", "Абрамов", "Егоров", "ёлкин", "Жуков"}));
}
