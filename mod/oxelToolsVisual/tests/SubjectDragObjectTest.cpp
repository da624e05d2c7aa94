// The drag payload of subjects: its kinds test and its trip through MIME data, refusing
// damaged or foreign data.

#include <gtest/gtest.h>

#include <QMimeData>

#include "mod/oxelToolsVisual/SubjectDragObject.h"
#include "testing/ExceptionMessage.h"

namespace {

// Fills in the subject that the new descriptor already carries and passes ownership to the
// payload. The group is the same for every entry, so tests can expect 300 and "Студенты" on any of
// them.
void Add(TSubjectDragObject& obj, TSID sid, const std::string& name, TSubjectKind kind)
{
    auto d = std::make_unique<TSubjectDescriptor>();
    d->Subject->SID = sid;
    d->Subject->Name = name;
    d->Subject->Kind = kind;
    d->GroupSID = 300;
    d->GroupName = "Студенты";
    obj.Subjects.push_back(std::move(d));
}

}  // namespace

TEST(SubjectDragObjectTest, ContainsOnlyKinds)
{
    TSubjectDragObject obj;
    // An empty payload holds no subject of a wrong kind, so the answer is true even for an empty
    // set of kinds. Callers that need at least one subject must check for that separately.
    EXPECT_TRUE(obj.ContainsOnlyKinds({skUser}));
    EXPECT_TRUE(obj.ContainsOnlyKinds({}));
    Add(obj, 200, "Иванов Иван", skUser);
    EXPECT_TRUE(obj.ContainsOnlyKinds({skUser}));
    EXPECT_FALSE(obj.ContainsOnlyKinds({skGroup}));
    Add(obj, 301, "Кафедра", skGroup);
    // One group among the users is enough to fail; the set has to cover every kind present, as the
    // next check does.
    EXPECT_FALSE(obj.ContainsOnlyKinds({skUser}));
    EXPECT_TRUE(obj.ContainsOnlyKinds({skUser, skGroup}));
}

TEST(SubjectDragObjectTest, TravelsUnderItsMimeTypeAndRefusesDamage)
{
    TSubjectDragObject obj;
    Add(obj, 200, "Иванов Иван", skUser);
    Add(obj, 201, "Петров", skUser);
    const std::unique_ptr<QMimeData> data = obj.ToMimeData();
    EXPECT_EQ(data->formats(), QStringList{"application/x-oxel-SubjectDragObject"});
    const auto back = TSubjectDragObject::FromMimeData(*data);
    // Both the count and the order must survive the trip: index 1 is still the second subject
    // added.
    ASSERT_EQ(back->Subjects.size(), 2u);
    EXPECT_EQ(back->Subjects[1]->Subject->SID, 201);
    EXPECT_EQ(back->Subjects[1]->Subject->Name, "Петров");
    EXPECT_EQ(back->Subjects[1]->Subject->Kind, skUser);
    EXPECT_EQ(back->Subjects[0]->GroupSID, 300);
    EXPECT_EQ(back->Subjects[0]->GroupName, "Студенты");

    QMimeData text;
    text.setText("Иванов");
    // Offered answers without throwing, while FromMimeData throws on the same data.
    EXPECT_FALSE(TSubjectDragObject::Offered(text));
    EXPECT_EQ(MessageOf([&] { TSubjectDragObject::FromMimeData(text); }),
              "Can't get clipboard data.");
    const QByteArray bytes = data->data(TSubjectDragObject::kMimeType);
    // Apart from the empty one, each case is made from bytes that were read back successfully
    // above, so a refusal can only come from the damage.
    const QByteArray damaged[] = {
        bytes.left(bytes.size() - 1),               // cut short
        bytes + "x",                                // trailing bytes
        QByteArray("\xFF\xFF\xFF\x7F", 4) + bytes,  // a count beyond what follows
        QByteArray(),
    };
    for (const QByteArray& d : damaged) {
        QMimeData bad;
        bad.setData(TSubjectDragObject::kMimeType, d);
        // The bytes are printed in hex on failure, because the loop alone does not show which case
        // was accepted.
        EXPECT_FALSE(MessageOf([&] { TSubjectDragObject::FromMimeData(bad); }).empty())
            << d.toHex().toStdString();
    }
}
