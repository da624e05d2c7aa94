/*
 * Turns dragged subjects into bytes for a drag and rebuilds them on the other side. ToMimeData and
 * FromMimeData must handle the same fields in the same order, since the stream carries no field
 * tags. Reading checks the format, the size, the count and the leftover bytes, and hands the
 * result out only when all of them hold.
 */
#include "mod/oxelToolsVisual/SubjectDragObject.h"

#include <QByteArray>
#include <QMimeData>
#include <algorithm>

#include "tech/core/Streams.h"

const char* const TSubjectDragObject::kMimeType = "application/x-oxel-SubjectDragObject";

namespace {
// The least stream size of one descriptor: SID, name size, kind, group SID, group name size.
constexpr int32_t kLeastDescriptorSize = 8 + 4 + 1 + 8 + 4;
}  // namespace

bool TSubjectDragObject::ContainsOnlyKinds(const TSubjectKinds& kinds) const
{
    return std::all_of(Subjects.begin(), Subjects.end(),
                       [&](const auto& d) { return kinds.Contains(d->Subject->Kind); });
}

std::unique_ptr<QMimeData> TSubjectDragObject::ToMimeData() const
{
    TFastMemoryStream stream;
    WriteStreamInteger(stream, static_cast<int32_t>(Subjects.size()));
    for (const auto& d : Subjects) {
        d->Subject->SaveData(stream);
        WriteStreamInt64(stream, d->GroupSID);
        WriteStreamSizedString(stream, d->GroupName);
    }
    const std::string bytes = stream.ToString();
    auto data = std::make_unique<QMimeData>();
    // The length is passed explicitly because the binary data may contain zero bytes.
    data->setData(kMimeType, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return data;
}

bool TSubjectDragObject::Offered(const QMimeData& data)
{
    return data.hasFormat(kMimeType);
}

std::unique_ptr<TSubjectDragObject> TSubjectDragObject::FromMimeData(const QMimeData& data)
{
    if (!Offered(data))
        throw Exception("Can't get clipboard data.");
    const QByteArray bytes = data.data(kMimeType);
    // This limit is tested before the size is narrowed to int32_t for the input stream.
    if (bytes.size() > TFastMemoryStream::kMaxSize)
        throw Exception("Corrupt clipboard data.");
    TFastStringStream stream(std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
    TInputStream input(stream, static_cast<int32_t>(bytes.size()));
    const int32_t count = input.ReadInteger();
    // A descriptor takes at least 25 bytes, so 60 remaining bytes allow a count of at most 60 / 25
    // = 2. Dividing avoids the overflow that count * 25 could cause, and an absurd count is
    // refused before the loop allocates anything.
    if (count < 0 || count > input.Remaining() / kLeastDescriptorSize)
        throw Exception("Corrupt clipboard data.");
    auto result = std::make_unique<TSubjectDragObject>();
    for (int32_t i = 0; i < count; ++i) {
        auto d = std::make_unique<TSubjectDescriptor>();
        d->Subject->LoadData(input);
        d->GroupSID = input.ReadInt64();
        d->GroupName = input.ReadString();
        result->Subjects.push_back(std::move(d));
    }
    // Bytes left over mean that the count and the data disagree, so the whole payload is refused.
    if (input.Remaining() != 0)
        throw Exception("Corrupt clipboard data.");
    return result;
}
