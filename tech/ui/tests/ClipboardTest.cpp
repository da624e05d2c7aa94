/*
 * Puts objects and text on the clipboard and takes them back, both through the proper calls and
 * with payloads built by hand. Block makes such a payload from a byte count and a bag, and PutRaw
 * places it under a chosen format name. The refusal tests give the receiving object known contents
 * first and check after the failure that these are unchanged. The clipboard is shared by the whole
 * application, so a test that reads it first puts its own contents there.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include "testing/ExceptionMessage.h"
#include "testing/UiTestEnvironment.h"
#include "tech/ui/Clipboard.h"
#include "tech/ui/tests/ClipSamples.h"

namespace {

// The count goes in as four bytes, lowest first: 1 becomes 01 00 00 00. It is not checked against
// bytes, which lets the cases below state a false count.
QByteArray Block(int32_t count, const std::string& bytes)
{
    // As unsigned, a negative count has a definite bit pattern: -1 becomes four FF bytes.
    const auto u = static_cast<uint32_t>(count);
    QByteArray block;
    for (int shift = 0; shift < 32; shift += 8)
        block.append(static_cast<char>((u >> shift) & 0xFF));
    // The length is passed along because a bag may hold zero bytes, which would end a plain C
    // string.
    block.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return block;
}

void PutRaw(const std::string& format, const QByteArray& block)
{
    auto* data = new QMimeData;
    data->setData(QString::fromStdString(format), block);
    // The clipboard takes ownership of data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

TClipNote Note(const std::string& text, int32_t number)
{
    TClipNote note;
    note.Text = text;
    note.Number = number;
    return note;
}

class ClipboardTest : public TUiTest {};

}  // namespace

TEST_F(ClipboardTest, ObjectTravelsUnderItsOwnClassFormat)
{
    // The format name is the class name without its leading T, after a fixed prefix.
    EXPECT_EQ(ClipboardFormatOf(TClipNote::StaticClass()), "application/x-oxel-ClipNote");
    PutObjectToClipboard(Note("Вопрос № 5", 42));
    EXPECT_TRUE(ClipboardContainsClass(TClipNote::StaticClass()));
    EXPECT_FALSE(ClipboardContainsClass(TClipMark::StaticClass()));

    TClipNote pasted;
    GetObjectFromClipboard(pasted);
    EXPECT_EQ(pasted.Text, "Вопрос № 5");
    EXPECT_EQ(pasted.Number, 42);
    // The block is the byte count and the bag, nothing else.
    const QByteArray block =
        QGuiApplication::clipboard()->mimeData()->data("application/x-oxel-ClipNote");
    // The count is in bytes, not letters: the Russian letters take two bytes each in UTF-8.
    EXPECT_EQ(block, Block(static_cast<int32_t>(WriteObjectToString(Note("Вопрос № 5", 42)).size()),
                           WriteObjectToString(Note("Вопрос № 5", 42))));
}

// A drop takes objects only from a drag this process started; the same bytes from another
// program are refused and leave the object as it was.
TEST_F(ClipboardTest, ADropTakesOnlyThisProcesssDrag)
{
    const std::unique_ptr<QMimeData> own = ObjectToDragMimeData(Note("своё", 3));
    TClipNote taken;
    ObjectFromOwnDragData(*own, taken);
    EXPECT_EQ(taken.Text, "своё");
    EXPECT_EQ(taken.Number, 3);

    // Made by the call for ordinary payloads instead of the one for drags, so it stands for data
    // from another program although this process built it.
    const std::unique_ptr<QMimeData> foreign = ObjectToMimeData(Note("чужое", 4));
    EXPECT_EQ(MessageOf([&] { ObjectFromOwnDragData(*foreign, taken); }),
              "Objects dragged from another program are not accepted.");
    EXPECT_EQ(taken.Text, "своё");
}

TEST_F(ClipboardTest, AnotherClassIsRefused)
{
    PutObjectToClipboard(Note("чужое", 1));
    TClipMark mark;
    mark.Text = "своё";
    // Only the format of TClipNote is on the clipboard, so the failure is about a format that
    // isn't there, not about bad contents.
    EXPECT_EQ(MessageOf([&] { GetObjectFromClipboard(mark); }), "Can't get clipboard data.");
    EXPECT_EQ(mark.Text, "своё");

    // A payload whose bag names another class, put under this class's format by someone else.
    TClipMark other;
    other.Text = "x";
    const std::string bag = WriteObjectToString(other);
    PutRaw("application/x-oxel-ClipNote", Block(static_cast<int32_t>(bag.size()), bag));
    TClipNote note = Note("как было", 7);
    // The format name and the count are both right here, so the refusal has to come from reading
    // the bag. Its wording is left open.
    EXPECT_NE(MessageOf([&] { GetObjectFromClipboard(note); }), "<no exception>");
    EXPECT_EQ(note.Text, "как было");
    EXPECT_EQ(note.Number, 7);
}

TEST_F(ClipboardTest, DamagedDataIsRefusedAndLeavesTheObjectAlone)
{
    // The cases fail at successive stages: a block shorter than the four bytes of the count, a
    // count that is negative or larger than what follows it, and then a bag that is itself bad.
    // The truncated bag states its shortened size, so the count agrees and the bag reader has to
    // notice the loss.
    const std::string bag = WriteObjectToString(Note("верно", 3));
    struct TCase {
        const char* Name;
        QByteArray Block;
        const char* Message;  // null: the bag reader's own message, whatever it says
    } cases[] = {
        {"empty block", QByteArray(), "Bad clipboard data."},
        {"three bytes", QByteArray("\x01\x00\x00", 3), "Bad clipboard data."},
        {"count past the block", Block(static_cast<int32_t>(bag.size()) + 1, bag),
         "Corrupt clipboard data."},
        {"negative count", Block(-1, bag), "Corrupt clipboard data."},
        {"huge count", Block(0x7FFFFFFF, bag), "Corrupt clipboard data."},
        {"truncated bag",
         Block(static_cast<int32_t>(bag.size()) - 3, bag.substr(0, bag.size() - 3)), nullptr},
        {"zero bytes of bag", Block(0, std::string()), nullptr},
        {"garbage bag", Block(8, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"), nullptr},
    };
    for (const TCase& c : cases) {
        PutRaw("application/x-oxel-ClipNote", c.Block);
        // Made anew for each case, so one case can't hide or cause a failure in the next.
        TClipNote note = Note("как было", 7);
        // Tells an assertion apart from an exception: bad data from outside must end in an
        // exception with a message.
        const std::string message = MessageOrAssertionOf([&] { GetObjectFromClipboard(note); });
        if (c.Message)
            EXPECT_EQ(message, c.Message) << c.Name;
        else
            EXPECT_TRUE(message != "<no exception>" && message != "<assertion>")
                << c.Name << ": " << message;
        EXPECT_EQ(note.Text, "как было") << c.Name;
        EXPECT_EQ(note.Number, 7) << c.Name;
    }
}

TEST_F(ClipboardTest, TextKeepsRussianLetters)
{
    SetClipboardString("Ёлка и ёжик");
    EXPECT_EQ(GetClipboardWideText(), std::optional<std::string>("Ёлка и ёжик"));
    // The object replaces the text and offers none itself, so the answer is nullopt and not an
    // empty string.
    PutObjectToClipboard(Note("x", 1));
    EXPECT_EQ(GetClipboardWideText(), std::nullopt);
}
