#pragma once
// The drag-and-drop payload of users and groups: each dragged subject with the group it is
// taken from. It travels under its class's MIME type as an Int32 count followed by each
// descriptor's subject, group SID and group name.

#include <memory>
#include <vector>

#include "mod/oxelSystem/Subjects.h"

class QMimeData;

class TSubjectDragObject {
public:
    // "application/x-oxel-SubjectDragObject"
    static const char* const kMimeType;

    // True when every dragged subject's kind is in kinds (also for no subjects).
    bool ContainsOnlyKinds(const TSubjectKinds& kinds) const;

    std::unique_ptr<QMimeData> ToMimeData() const;
    // True when the data carries this class's payload.
    static bool Offered(const QMimeData& data);
    // "Can't get clipboard data." without this class's payload; a damaged one raises its
    // reading error. Nothing is kept from a payload that fails.
    static std::unique_ptr<TSubjectDragObject> FromMimeData(const QMimeData& data);

    std::vector<std::unique_ptr<TSubjectDescriptor>> Subjects;
};
