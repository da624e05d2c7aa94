/*
 * Covers the helpers for 64-bit IDs, SIDs and versions: text parsing, the binary list form, array
 * operations and lists as text. IDs parsed from text must be positive, while SIDs may be zero or
 * negative. A binary list is a 4-byte count followed by 8-byte values, and its reader judges the
 * count before it touches the elements. Several array helpers rely on sorted input, so their tests
 * pass arrays that are already in order.
 */
#include <gtest/gtest.h>

#include "mod/oxelSystem/tests/TestUtil.h"

#include "mod/oxelSystem/Identifiers.h"
#include "tech/core/Streams.h"

TEST(Identifiers, TextForms)
{
    EXPECT_EQ(StrToID("15"), 15);
    EXPECT_EQ(StrToID("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(MessageOf([] { StrToID("0"); }), "Неверный идентификатор объекта: \"0\".");
    EXPECT_EQ(MessageOf([] { StrToID("-5"); }), "Неверный идентификатор объекта: \"-5\".");
    // The text parses as a number and fails only the range check, so the message shows the number,
    // -5, and not the text as typed. Text that does not parse, such as 1x or a value one above
    // INT64_MAX, is quoted unchanged.
    EXPECT_EQ(MessageOf([] { StrToID("-05"); }), "Неверный идентификатор объекта: \"-5\".");
    EXPECT_EQ(MessageOf([] { StrToID("1x"); }), "Неверный идентификатор объекта: \"1x\".");
    EXPECT_EQ(MessageOf([] { StrToID("9223372036854775808"); }),
              "Неверный идентификатор объекта: \"9223372036854775808\".");

    EXPECT_EQ(StrToSID("-5"), -5);
    EXPECT_EQ(StrToSID("+7"), 7);
    EXPECT_EQ(MessageOf([] { StrToSID("1a"); }), "Bad SID: \"1a\".");
    // The syntax is strict: a sign needs digits after it, and spaces or a hexadecimal prefix are
    // refused.
    for (const char* bad : {"", "-", "+", "+-5", " 5", "5 ", "0x10"})
        EXPECT_EQ(MessageOf([&] { StrToSID(bad); }), Format("Bad SID: \"%s\".", bad)) << bad;

    // The lowest value has no positive counterpart in 64 bits, so a parser that negates at the end
    // would overflow here.
    EXPECT_EQ(StrToVersion("-9223372036854775808"), INT64_MIN);
    EXPECT_NE(MessageOf([] { StrToVersion("v1"); }), "<no exception>");
    EXPECT_EQ(IDToStr(INT64_MAX), "9223372036854775807");
    EXPECT_EQ(SIDToStr(-1), "-1");
    EXPECT_EQ(VersionToStr(0), "0");

    EXPECT_FALSE(ValidID(0));
    EXPECT_TRUE(ValidID(1));
    EXPECT_EQ(MessageOf([] { CheckValidID(-3); }), "Неверный идентификатор объекта: \"-3\".");
    EXPECT_EQ(CompareIDs(-1, 1), -1);
    // The difference of these two overflows int64_t, so the comparison must not be done by
    // subtraction.
    EXPECT_EQ(CompareIDs(INT64_MAX, INT64_MIN), 1);
    EXPECT_EQ(CompareSIDs(4, 4), 0);
}

TEST(Identifiers, StreamFormRoundTrip)
{
    // The binary form carries the full 64-bit range, and -2 is read back without the positive
    // check that text IDs go through.
    const TIDArray ids = {1, -2, INT64_MAX, int64_t(1) << 40};
    TFastMemoryStream s;
    WriteStreamIDs(s, ids);
    WriteStreamSIDs(s, TSIDArray{});
    WriteStreamID(s, 77);
    WriteStreamSID(s, -77);
    const std::string bytes = s.ToString();
    // Four IDs with their count take 36 bytes, the empty list just its 4-byte count, and the two
    // single values 16.
    ASSERT_EQ(bytes.size(), 4u + 4 * 8 + 4 + 16);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x04\0\0\0", 4));
    // Offset 12 is the second element, -2, in little-endian two's complement.
    EXPECT_EQ(bytes.substr(4 + 8, 8), std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));

    InputOver in(bytes);
    // The reads must follow the order of the writes, since the bytes carry no marks that tell a
    // list from a single value.
    EXPECT_EQ(ReadInputIDs(in.input), ids);
    EXPECT_TRUE(ReadInputSIDs(in.input).empty());
    EXPECT_EQ(ReadInputID(in.input), 77);
    EXPECT_EQ(ReadInputSID(in.input), -77);
    EXPECT_EQ(in.input.Remaining(), 0);
}

TEST(Identifiers, StreamCountsRefusedBeforeReading)
{
    struct Case {
        int32_t count;
        const char* idsMessage;
    };
    // 268435456 * 8 is 2^31, one more than a signed 32-bit size can hold.
    const Case cases[] = {
        {-1, "ReadInputIDs: Invalid ID count: -1."},
        {268435456, "ReadInputIDs: Invalid ID count: 268435456."},
        {INT32_MIN, "ReadInputIDs: Invalid ID count: -2147483648."},
    };
    for (const auto& c : cases) {
        InputOver in(Int32Bytes(c.count) + std::string(16, '\0'));
        EXPECT_EQ(MessageOf([&] { ReadInputIDs(in.input); }), c.idsMessage);
        InputOver in2(Int32Bytes(c.count) + std::string(16, '\0'));
        EXPECT_EQ(MessageOf([&] { ReadInputSIDs(in2.input); }),
                  Format("ReadInputSIDs: Invalid SID count: %d.", c.count));
    }
    // A count the length cap allows fails on the data present without reserving memory for it.
    InputOver in(Int32Bytes(kMaxIdentifierListLength) + std::string(16, '\0'));
    const std::string msg = MessageOf([&] { ReadInputIDs(in.input); });
    EXPECT_NE(msg.find("Insufficient data"), std::string::npos) << msg;
    // Only the 4-byte count has been consumed; the shortage is noticed before the first element is
    // read.
    EXPECT_EQ(in.input.Remaining(), 16);
    // One identifier short.
    InputOver in3(Int32Bytes(3) + std::string(16, '\0'));
    EXPECT_NE(MessageOf([&] { ReadInputSIDs(in3.input); }).find("Insufficient data"),
              std::string::npos);
}

// A list is read up to the cap; a longer one is refused by its count, before any of it is read,
// however many identifiers actually follow.
TEST(Identifiers, StreamListsAreCappedInLength)
{
    const auto listOf = [](int32_t count) {
        TFastMemoryStream s;
        // The writer has no cap of its own, which lets this helper build the list that is one too
        // long.
        WriteStreamIDs(s, TIDArray(static_cast<size_t>(count), 7));
        return s.ToString();
    };
    InputOver atCap(listOf(kMaxIdentifierListLength));
    EXPECT_EQ(ReadInputIDs(atCap.input).size(), static_cast<size_t>(kMaxIdentifierListLength));
    InputOver sidsAtCap(listOf(kMaxIdentifierListLength));
    EXPECT_EQ(ReadInputSIDs(sidsAtCap.input).size(), static_cast<size_t>(kMaxIdentifierListLength));

    const std::string tooLong = Format("Список из %d идентификаторов слишком длинный: в одном "
                                       "запросе допускается не более %d.",
                                       kMaxIdentifierListLength + 1, kMaxIdentifierListLength);
    InputOver past(listOf(kMaxIdentifierListLength + 1));
    EXPECT_EQ(MessageOf([&] { ReadInputIDs(past.input); }), tooLong);
    // Every element is still unread, so the refusal rests on the count alone.
    EXPECT_EQ(past.input.Remaining(), 8 * (kMaxIdentifierListLength + 1));
    InputOver sidsPast(listOf(kMaxIdentifierListLength + 1));
    EXPECT_EQ(MessageOf([&] { ReadInputSIDs(sidsPast.input); }), tooLong);
    // 268435455 * 8 still fits in 31 bits: the cap, not the byte count, refuses it.
    InputOver huge(Int32Bytes(268435455));
    // ReadSIDs over a bag answers this same count with a data shortage; the stream readers name
    // the cap instead.
    EXPECT_EQ(MessageOf([&] { ReadInputIDs(huge.input); }),
              Format(kIdentifierListTooLongMessage, 268435455, kMaxIdentifierListLength));
}

TEST(Identifiers, ArraySearchAndSets)
{
    const TSIDArray a = {5, 3, 9, 3};
    // With duplicates, the index of the first match is returned.
    EXPECT_EQ(SIDArrayIndexOf(a, 3), 1);
    EXPECT_EQ(SIDArrayIndexOf(a, 4), -1);
    EXPECT_EQ(IDArrayIndexOf(TIDArray{}, 4), -1);
    EXPECT_TRUE(IDArrayContains(TIDArray{1, 2}, 2));
    EXPECT_FALSE(SIDArrayContains(a, 0));
    EXPECT_TRUE(SIDArrayContainsArray(a, TSIDArray{9, 5}));
    // An empty array is contained in any array, yet below it intersects none.
    EXPECT_TRUE(SIDArrayContainsArray(a, TSIDArray{}));
    EXPECT_FALSE(SIDArrayContainsArray(a, TSIDArray{9, 6}));
    EXPECT_TRUE(SIDArraysIntersect(a, TSIDArray{7, 9}));
    EXPECT_FALSE(SIDArraysIntersect(a, TSIDArray{}));
    // Subtracting removes both 3s and keeps the order of the rest, whereas joining simply appends
    // and keeps duplicates.
    EXPECT_EQ(SIDArraySubtract(a, TSIDArray{3}), (TSIDArray{5, 9}));
    EXPECT_EQ(JoinSIDArrays(TSIDArray{1, 2}, TSIDArray{2}), (TSIDArray{1, 2, 2}));
    EXPECT_EQ(OpenToDynamicSIDArray(a), a);
}

TEST(Identifiers, SortingAndDuplicates)
{
    const TSIDArray a = {3, 1, 3, -7};
    EXPECT_EQ(SortSIDArray(a), (TSIDArray{-7, 1, 3, 3}));
    EXPECT_EQ(a, (TSIDArray{3, 1, 3, -7}));  // input untouched
    EXPECT_TRUE(SortIDArray(TIDArray{}).empty());
    // The result is also sorted: the 3 that came first in the input ends up last.
    EXPECT_EQ(EliminateDuplicateSIDs(TSIDArray{3, 1, 3}), (TSIDArray{1, 3}));
    // The array is sorted before this call, because equal values are sure to be neighbours only in
    // sorted order.
    EXPECT_TRUE(SortedSIDArrayContainsDuplicates(SortSIDArray(a)));
    EXPECT_FALSE(SortedIDArrayContainsDuplicates(TIDArray{1, 2, 3}));

    EXPECT_TRUE(IsNormalizedIDArray(TIDArray{}));
    EXPECT_TRUE(IsNormalizedIDArray(TIDArray{5}));
    // Normalized means strictly ascending, so equal neighbours fail too. It says nothing about
    // ValidID: -1 is accepted.
    EXPECT_TRUE(IsNormalizedIDArray(TIDArray{-1, 2, 3}));
    EXPECT_FALSE(IsNormalizedIDArray(TIDArray{1, 1}));
    EXPECT_FALSE(IsNormalizedIDArray(TIDArray{2, 1}));
    EXPECT_EQ(MessageOf([] { CheckNormalizedIDArray(TIDArray{2, 1}); }), "Неверный параметр.");

    // The two 3s are not adjacent here, so this check, unlike the sorted one, must work on input
    // in any order.
    EXPECT_EQ(MessageOf([&] { CheckNoDuplicateSIDs(a); }), "Duplicate SIDs are not allowed.");
    EXPECT_EQ(MessageOf([] { CheckNoDuplicateSIDs(TSIDArray{2, 1}); }), "<no exception>");

    EXPECT_TRUE(SameSortedSIDArrays(TSIDArray{}, TSIDArray{}));
    EXPECT_TRUE(SameSortedSIDArrays(TSIDArray{1, 2}, TSIDArray{1, 2}));
    // A common prefix is not enough; the lengths must match as well.
    EXPECT_FALSE(SameSortedSIDArrays(TSIDArray{1, 2}, TSIDArray{1, 2, 3}));
    // Differs only above bit 31.
    EXPECT_FALSE(SameSortedSIDArrays(TSIDArray{1}, TSIDArray{1 + (int64_t(1) << 32)}));
}

TEST(Identifiers, DeletingElements)
{
    TSIDArray a = {4, 2, 4, 8};
    // Only the first 4 goes; the second stays. Deleting a value that is absent changes nothing.
    DeleteSIDFromSIDArray(a, 4);
    EXPECT_EQ(a, (TSIDArray{2, 4, 8}));
    DeleteSIDFromSIDArray(a, 99);
    EXPECT_EQ(a, (TSIDArray{2, 4, 8}));
    DeleteSIDArrayElement(a, 1);
    EXPECT_EQ(a, (TSIDArray{2, 8}));
    // Index 2 equals the length of the two-element array. The assertion comes before any change,
    // as the array afterwards shows.
    EXPECT_THROW(DeleteSIDArrayElement(a, 2), EAssertionFailed);
    EXPECT_THROW(DeleteSIDArrayElement(a, -1), EAssertionFailed);
    EXPECT_EQ(a, (TSIDArray{2, 8}));

    std::vector<std::unique_ptr<TIDObj>> ids;
    ids.push_back(std::make_unique<TIDObj>(7));
    ids.push_back(std::make_unique<TIDObj>(-1));
    // The values are copied out in list order, and the list keeps its objects.
    EXPECT_EQ(IDListToArray(ids), (TIDArray{7, -1}));
    std::vector<std::unique_ptr<TSIDObj>> sids;
    sids.push_back(std::make_unique<TSIDObj>(3));
    EXPECT_EQ(SIDListToArray(sids), (TSIDArray{3}));
}

TEST(Identifiers, ArrayTextForms)
{
    EXPECT_EQ(IDArrayToText(TIDArray{}, ','), "");
    EXPECT_EQ(SIDArrayToText(TSIDArray{57, 12, -1}, ','), "57,12,-1");
    EXPECT_EQ(IDArrayToText(TIDArray{1, 2}, ';'), "1;2");

    // Empty text means an empty array, the reverse of the first check. Once there is a separator,
    // each piece must be a number, so a doubled or trailing comma gives an empty element that is
    // refused.
    EXPECT_TRUE(TextToIDArray("", ',').empty());
    EXPECT_EQ(TextToIDArray("3,1,3", ','), (TIDArray{3, 1, 3}));
    // Zero is a good SID, while the same text is refused as an ID below.
    EXPECT_EQ(TextToSIDArray("-3;0", ';'), (TSIDArray{-3, 0}));
    EXPECT_EQ(MessageOf([] { TextToIDArray("1,,2", ','); }),
              "Неверный идентификатор объекта: \"\".");
    EXPECT_EQ(MessageOf([] { TextToIDArray("1,", ','); }), "Неверный идентификатор объекта: \"\".");
    EXPECT_EQ(MessageOf([] { TextToIDArray("1,0", ','); }),
              "Неверный идентификатор объекта: \"0\".");
    // Pieces are not trimmed, so the space after the comma makes the second one invalid.
    EXPECT_EQ(MessageOf([] { TextToSIDArray("1, 2", ','); }), "Bad SID: \" 2\".");
}

TEST(Identifiers, ExceptionConstructors)
{
    // These functions return the exception object and leave the throwing to the caller.
    EXPECT_EQ(CreateBadArgumentException().Message(), "Неверный параметр.");
    EXPECT_EQ(CreateObjectNotFoundException().Message(), "Объект не найден.");
    EXPECT_EQ(CreateUnknownCommandException().Message(), "Неизвестная команда.");
}
