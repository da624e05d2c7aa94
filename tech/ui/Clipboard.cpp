/*
 * Carries objects through the clipboard and drags as a length-prefixed block, under a format named
 * after the object's class. Writing goes through FillMimeData for both uses; reading goes through
 * ObjectFromMimeData, which checks format and length before it touches the object. Drags have an
 * extra gate that accepts only payloads created in this process. Clipboard access goes through one
 * helper that asserts the main thread.
 */
#include "tech/ui/Clipboard.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <cstring>

#include "tech/bag/Bag.h"
#include "tech/core/Exceptions.h"
#include "tech/core/Streams.h"
#include "tech/core/Threads.h"

namespace {

QString FormatOf(const TMetaClass& cls)
{
    return QString::fromStdString(ClipboardFormatOf(cls));
}

// A drop from another program brings Qt's own payload object, never this one: only a drag
// started here carries it.
class TOwnDragData : public QMimeData {};

void FillMimeData(QMimeData& data, const TObject& obj)
{
    const std::string bag = WriteObjectToString(obj);
    // Leaves room for the four count bytes, so 4 + size below still fits a signed 32-bit integer.
    OX_ASSERT(bag.size() <= 0x7FFFFFFF - 4);
    const int32_t size = static_cast<int32_t>(bag.size());
    QByteArray block(4 + size, Qt::Uninitialized);
    const uint32_t le = static_cast<uint32_t>(size);
    // The count is stored low byte first whatever the machine's byte order: 300 becomes 2C 01 00
    // 00.
    const unsigned char count[4] = {
        static_cast<unsigned char>(le), static_cast<unsigned char>(le >> 8),
        static_cast<unsigned char>(le >> 16), static_cast<unsigned char>(le >> 24)};
    std::memcpy(block.data(), count, 4);
    std::memcpy(block.data() + 4, bag.data(), bag.size());
    data.setData(FormatOf(obj.ClassType()), block);
}

QClipboard& Clipboard()
{
    AssertMainThread();
    QClipboard* clipboard = QGuiApplication::clipboard();
    OX_ASSERT(clipboard != nullptr);
    return *clipboard;
}

}  // namespace

std::string ClipboardFormatOf(const TMetaClass& cls)
{
    // With the class name in the format, data of one class is simply not found when another is
    // asked for.
    return "application/x-oxel-" + NiceClassName(cls);
}

std::unique_ptr<QMimeData> ObjectToMimeData(const TObject& obj)
{
    auto data = std::make_unique<QMimeData>();
    FillMimeData(*data, obj);
    return data;
}

std::unique_ptr<QMimeData> ObjectToDragMimeData(const TObject& obj)
{
    auto data = std::make_unique<TOwnDragData>();
    FillMimeData(*data, obj);
    return data;
}

void ObjectFromOwnDragData(const QMimeData& data, TObject& obj)
{
    // Tests the payload's C++ type, not its format name, since another program could offer the
    // same name.
    if (!dynamic_cast<const TOwnDragData*>(&data))
        throw Exception("Objects dragged from another program are not accepted.");
    ObjectFromMimeData(data, obj);
}

void ObjectFromMimeData(const QMimeData& data, TObject& obj)
{
    const QString format = FormatOf(obj.ClassType());
    if (!data.hasFormat(format))
        throw Exception("Can't get clipboard data.");
    // Read as a std::string: an empty QByteArray points at a shared one-byte buffer, and GCC
    // warns of reading past it even behind the size test.
    const std::string block = data.data(format).toStdString();
    // Also keeps block.size() - 4 below from wrapping around, as the size is unsigned.
    if (block.size() < 4)
        throw Exception("Bad clipboard data.");
    const auto* p = reinterpret_cast<const unsigned char*>(block.data());
    const uint32_t size = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    // A block of 10 bytes may claim at most 6. A smaller claim passes, and substr then drops the
    // bytes beyond it.
    if (size > 0x7FFFFFFF || size > block.size() - 4)
        throw Exception("Corrupt clipboard data.");
    const std::string bag = block.substr(4, size);
    // A damaged bag must leave the object as it was: read into a fresh instance first.
    if (obj.ClassType().CanCreate()) {
        std::unique_ptr<TObject> fresh = obj.ClassType().CreateInstance();
        ReadObjectFromString(bag, *fresh);
        // Reached only when the whole bag was read without an exception.
        CloneStorableObject(*fresh, obj);
    } else {
        ReadObjectFromString(bag, obj);
    }
}

void PutObjectToClipboard(const TObject& obj)
{
    std::unique_ptr<QMimeData> data = ObjectToMimeData(obj);
    Clipboard().setMimeData(data.release());  // the clipboard owns it from here
}

void GetObjectFromClipboard(TObject& obj)
{
    // The clipboard keeps ownership of this object, so it is read here and not deleted.
    const QMimeData* data = Clipboard().mimeData();
    if (!data)
        throw Exception("Can't get clipboard data.");
    ObjectFromMimeData(*data, obj);
}

bool ClipboardContainsClass(const TMetaClass& cls)
{
    // Looks only for the format and does not parse the block, so GetObjectFromClipboard can still
    // throw after a true result.
    const QMimeData* data = Clipboard().mimeData();
    return data && data->hasFormat(FormatOf(cls));
}

void SetClipboardString(const std::string& s)
{
    Clipboard().setText(QString::fromStdString(s));
}

std::optional<std::string> GetClipboardWideText()
{
    const QMimeData* data = Clipboard().mimeData();
    // No text at all gives nullopt, which callers can tell from text that is present but empty.
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text().toStdString();
}
