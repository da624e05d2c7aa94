// The teachers' side of a running task: progress polled by row version, single answers, the
// profile, bans, reopening, time limits and the hand-over to the archive.

#include <algorithm>
#include <map>
#include <vector>

#include "kernel/Session.h"
#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/Modifiers.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/WorkConfiguration.h"
#include "mod/oxelClients/TaskClient.h"
#include "mod/oxelSystem/Identifiers.h"
#include "server/StoredAlterants.h"
#include "server/TestProgram.h"
#include "tech/ClassReg/MetaClass.h"
#include "tech/bag/Bag.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/NumUtils.h"
#include "tech/core/SysUtils.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"

namespace {

// Teachers' commands check the caller's right, read the request, work on NODE_USERS and
// NODE_QUESTIONS over connection_ and return a reply stream or nothing. Each update of NODE_USERS
// here takes a fresh VERSION from one generator. The two progress queries return only rows above
// the version the caller sent, with the newest one seen, which the caller sends back at its next
// poll. The updating commands leave the commit to the transaction around the request. Archive
// reads everything, rolls back, calls the kernel and only then sets archived_.
constexpr int kArchiveTitleLength = 50;
// A TDateTime counts days, so minutes become a fraction of one: 90 minutes are 90 / 1440 = 0.0625.
// Being a double, it also keeps the divisions below from being done in integers.
constexpr double kMinutesPerDay = 1440.0;
// No deadline is set later than this many minutes from now.
constexpr int kDeadlineCapMinutes = 1380;

// Evaluated for each updated row, so every row gets a number of its own, above those handed out
// before. A generator is not part of the transaction: a number taken by a change that is rolled
// back is not used again.
constexpr char kNewVersion[] = "GEN_ID(GEN_VERSION, 1)";

// Returns the query unopened with :TASK_ID already set, so the text must contain that parameter.
// Any other parameter is left to the caller, who may set it again and rerun the same query for the
// next student.
std::unique_ptr<TDBQuery> TaskQuery(TDBConnection& connection, const std::string& sql, TID taskID)
{
    std::unique_ptr<TDBQuery> query = connection.NewQuery();
    query->SetSQL(sql);
    query->Param("TASK_ID").SetInt64(taskID);
    return query;
}

std::unique_ptr<TStream> NewReply()
{
    return std::make_unique<TFastMemoryStream>();
}

// A stored answer; bytes that are none mean a damaged database.
std::unique_ptr<TQuestionState> StateFromBlob(const std::string& database, const std::string& bytes)
{
    return ReadStored(database, [&] {
        TFastStringStream stream(bytes);
        return TQuestionState::CreateFromStream(stream, static_cast<int32_t>(bytes.size()));
    });
}

// The minutes of a time-limit text: an optional sign and digits, nothing else.
int32_t ParseMinutes(const std::string& text)
{
    int32_t minutes = 0;
    if (!TryStrToInt(text, minutes))
        throw Exception(Format("'%s' is not a valid integer value", text.c_str()));
    // Reached only when the whole text was accepted. The sign is lost in the number for "+30" and
    // "+0", so SetTimeLimit looks at the text again to tell a relative change from an absolute
    // limit.
    return minutes;
}

}  // namespace

std::string ToxTestProgram::GetMark(int64_t weightTotal, double weightRight) const
{
    const double part = weightTotal > 0 ? weightRight / static_cast<double>(weightTotal) : 0.0;
    return profile_->GetMarkScale().PartRightToMark(static_cast<float>(part));
}

// A supervisor passes without being listed; anyone else needs at least one SID of the token, their
// own or a group's, among the service's managers. It reads session_, so it may be called only
// while a request is being served.
bool ToxTestProgram::CanManage() const
{
    const TAccessToken& token = session_->AccessToken();
    return token.IsSupervisor() ||
           SIDArraysIntersect(token.GetSIDArray(), service_->GetManageSIDs());
}

// Checked against a list of its own, independent of CanManage: a manager may read the profile and
// still be refused a change, and SetProfile asks for this right alone.
bool ToxTestProgram::CanChangeProfile() const
{
    const TAccessToken& token = session_->AccessToken();
    return token.IsSupervisor() ||
           SIDArraysIntersect(token.GetSIDArray(), service_->GetChangeProfileSIDs());
}

// Called by the commands before they read the request or touch the database, so a refused caller
// causes no work and leaves no change. The exception ends the command.
void ToxTestProgram::CheckCanManage() const
{
    if (!CanManage())
        throw CreateAccessDeniedException();
}

void ToxTestProgram::CheckCanChangeProfile() const
{
    if (!CanChangeProfile())
        throw CreateAccessDeniedException();
}

std::unique_ptr<TStream> ToxTestProgram::GetProgress(TInputStream& request)
{
    CheckCanManage();
    const int64_t lastVersion = request.ReadInt64();
    ToxWorkProgress progress;
    progress.Clear();
    progress.ServerTime = Now();
    // The comparison is strict, so a row the caller has already seen at this version is not sent
    // again. The plan names both indexes, by task and by version, to be combined, and sorts the
    // result for the ORDER BY.
    auto query = TaskQuery(*connection_,
                           "SELECT SID, LAST_NAME, FIRST_NAME, MIDDLE_NAME, GROUP_SID, GROUP_NAME, "
                           "FINISHED, BANNED, LAST_IP, REG_DATE, LAST_DATE, DEADLINE, "
                           "WEIGHT_TOTAL, WEIGHT_DONE, WEIGHT_RIGHT, VERSION FROM NODE_USERS "
                           "WHERE TASK_ID = :TASK_ID AND VERSION > :VERSION "
                           "PLAN SORT ((NODE_USERS INDEX (FK_NODE_USERS_TASK_ID, "
                           "IDX_NODE_USERS_VERSION))) ORDER BY SID",
                           TaskID());
    query->Param("VERSION").SetInt64(lastVersion);
    // Starts at the caller's own version: when nothing has changed, the same number goes back and
    // the next poll asks from the same point.
    int64_t newest = lastVersion;
    for (query->Open(); !query->Eof(); query->Next()) {
        auto respondent = std::make_unique<ToxRespondent>();
        respondent->SID = query->Field("SID").AsInt64();
        respondent->LastName = query->Field("LAST_NAME").AsString();
        respondent->FirstName = query->Field("FIRST_NAME").AsString();
        respondent->MiddleName = query->Field("MIDDLE_NAME").AsString();
        respondent->GroupSID = query->Field("GROUP_SID").AsInt64();
        respondent->GroupName = query->Field("GROUP_NAME").AsString();
        respondent->Finished = query->Field("FINISHED").AsString() == "T";
        respondent->Banned = query->Field("BANNED").AsString() == "T";
        respondent->LastIP = ParseIPAddress(query->Field("LAST_IP").AsString());
        respondent->RegDate = query->Field("REG_DATE").AsDateTime();
        respondent->LastDate = query->Field("LAST_DATE").AsDateTime();
        // A student without a limit has a null DEADLINE, which is sent as 0.
        const TDBField& deadline = query->Field("DEADLINE");
        respondent->Deadline = deadline.IsNull() ? 0 : deadline.AsDateTime();
        const int64_t weightTotal = query->Field("WEIGHT_TOTAL").AsInt64();
        const double weightRight = query->Field("WEIGHT_RIGHT").AsDouble();
        respondent->WeightTotal = static_cast<int32_t>(weightTotal);
        respondent->WeightDone = query->Field("WEIGHT_DONE").AsInt32();
        respondent->WeightRight = static_cast<float>(weightRight);
        // Computed from the values as read, before the narrowing to 32 bits and to float that the
        // reply's fields need. Archive does the same, so both show the same mark under the same
        // profile.
        respondent->Mark = GetMark(weightTotal, weightRight);
        // Rows come in SID order, not version order, so the maximum has to be tracked: with 40
        // sent and rows at 45 and 42, the reply carries 45. Taking the last row's version would
        // send the first row again.
        newest = std::max(newest, query->Field("VERSION").AsInt64());
        progress.AddRespondent(std::move(respondent));
    }
    auto reply = NewReply();
    WriteStreamInt64(*reply, newest);
    progress.SaveToStream(*reply);
    return reply;
}

std::unique_ptr<TStream> ToxTestProgram::GetQuestionProgress(TInputStream& request)
{
    CheckCanManage();
    // An empty list means every student of the task. The returned version is the newest among the
    // selected students only, so it fits the next poll for the same list; used with another list,
    // it could hide changes made earlier.
    const TSIDArray sids = ReadInputSIDs(request);
    const int64_t lastVersion = request.ReadInt64();
    TQuestionProgress progress;
    progress.Clear();
    progress.TestID = service_->GetOriginalTestID();
    std::string sql =
        "SELECT SID, TITLE, QUESTION_ORDINAL, SOURCE_INDEX, WEIGHT, PART_RIGHT, VERSION "
        "FROM NODE_QUESTIONS WHERE TASK_ID = :TASK_ID AND VERSION > :VERSION";
    if (!sids.empty())
        sql += "  AND SID = :SID";
    sql += " PLAN (NODE_QUESTIONS INDEX (FK_NODE_QUESTIONS_TASK_ID_SID, "
           "IDX_NODE_QUESTIONS_VERSION))";
    auto query = TaskQuery(*connection_, sql, TaskID());
    int64_t newest = lastVersion;
    // Runs the query once for the parameters set so far and adds its rows to the shared progress
    // and newest. With a SID list it is called once per student, always with the version the
    // caller sent, not with newest, which would drop older rows of the students that follow.
    auto readRows = [&] {
        query->Param("VERSION").SetInt64(lastVersion);
        for (query->Open(); !query->Eof(); query->Next()) {
            auto item = std::make_unique<TQuestionProgressItem>();
            item->SID = query->Field("SID").AsInt64();
            item->Title = query->Field("TITLE").AsString();
            item->QuestionOrdinal = query->Field("QUESTION_ORDINAL").AsInt32();
            item->SourceIndex = query->Field("SOURCE_INDEX").AsInt32();
            item->Weight = query->Field("WEIGHT").AsInt32();
            const TDBField& partRight = query->Field("PART_RIGHT");
            // -1 marks a question without a result yet, which 0, an entirely wrong answer, could
            // not express.
            item->PartRight = partRight.IsNull() ? -1.0f : static_cast<float>(partRight.AsDouble());
            newest = std::max(newest, query->Field("VERSION").AsInt64());
            progress.AddItem(std::move(item));
        }
        // Closed so that the next student's SID can be set and the same query opened again.
        query->Close();
    };
    if (sids.empty()) {
        readRows();
    } else {
        for (TSID sid : sids) {
            // This parameter exists only in the text built for a list that is not empty, so it
            // must not be set in the other branch.
            query->Param("SID").SetInt64(sid);
            readRows();
        }
    }
    auto reply = NewReply();
    WriteStreamInt64(*reply, newest);
    progress.SaveToStream(*reply);
    return reply;
}

std::unique_ptr<TStream> ToxTestProgram::GetUserQuestion(TInputStream& request)
{
    CheckCanManage();
    const TSID sid = ReadInputSID(request);
    const int32_t ordinal = request.ReadInteger();
    auto row = TaskQuery(*connection_,
                         "SELECT SOURCE_INDEX, ALTERANTS, ANSWER, PART_RIGHT FROM NODE_QUESTIONS "
                         "WHERE TASK_ID = :TASK_ID AND SID = :SID AND QUESTION_ORDINAL = :ORDINAL",
                         TaskID());
    row->Param("SID").SetInt64(sid);
    row->Param("ORDINAL").SetInt32(ordinal);
    row->Open();
    // No such student in this task, or no question of that ordinal: the request is refused as a
    // bad argument and nothing is replied.
    if (row->Eof())
        throw CreateBadArgumentException();
    std::unique_ptr<TQuestion> question =
        RestoreQuestion(row->Field("SOURCE_INDEX").AsInt32(), row->Field("ALTERANTS").AsBlob());
    const TDBField& partRightField = row->Field("PART_RIGHT");
    const float partRight =
        partRightField.IsNull() ? -1.0f : static_cast<float>(partRightField.AsDouble());
    // Must be cloned before PrepareQuestion, which strips from the question what a student must
    // not see. Taken afterwards, the teacher would not get the right answer.
    std::unique_ptr<TQuestionState> rightAnswer = question->GetState().Clone();
    PrepareQuestion(*question);
    std::unique_ptr<TQuestionState> answer;
    if (!row->Field("ANSWER").IsNull())
        answer = StateFromBlob(connection_->DatabaseName(), row->Field("ANSWER").AsBlob());

    auto reply = NewReply();
    // The reader depends on this order: the result, the question as the student sees it, the right
    // answer, then a flag telling whether the student's own answer follows.
    WriteStreamSingle(*reply, partRight);
    AppendObjectToStream(*question, *reply);
    AppendObjectToStream(*rightAnswer, *reply);
    WriteStreamBoolean(*reply, answer != nullptr);
    if (answer)
        AppendObjectToStream(*answer, *reply);
    return reply;
}

std::unique_ptr<TStream> ToxTestProgram::GetTestInfo()
{
    CheckCanManage();
    OX_ASSERT(testInfo_ != nullptr);
    auto reply = NewReply();
    testInfo_->SaveToStream(*reply);
    return reply;
}

std::unique_ptr<TStream> ToxTestProgram::GetProfile()
{
    CheckCanManage();
    auto reply = NewReply();
    // Sent ahead of the profile, so the client knows whether a SetProfile by the same caller would
    // pass the rights check.
    WriteStreamBoolean(*reply, CanChangeProfile());
    AppendObjectToStream(*profile_, *reply);
    return reply;
}

void ToxTestProgram::SetProfile(TInputStream& request)
{
    // The right comes first: nothing a caller without it sends is even parsed.
    CheckCanChangeProfile();
    const std::string bag = request.ReadString();
    auto profile = std::make_unique<ToxTestProfile>();
    // Parsed into a new object, not into profile_: text that cannot be read, or a profile refused
    // below, leaves the running one as it was.
    ReadObjectFromString(bag, *profile);
    // Questions already planned, time limits and answer rules stay as the task started.
    if (!SameStorableObjects(profile->GetConfiguration(), profile_->GetConfiguration()) ||
        !SameStorableObjects(profile->GetModifierList(), profile_->GetModifierList()))
        throw CreateBadArgumentException();
    {
        auto store = connection_->NewQuery();
        store->SetSQL("UPDATE NODE_TASKS SET PROFILE = :PROFILE WHERE ID = :ID");
        store->Param("PROFILE").SetBlob(WriteObjectToString(*profile));
        store->Param("ID").SetInt64(TaskID());
        store->ExecSQL();
        // Marks may have changed: every student is sent again at the next poll.
        auto touch = TaskQuery(*connection_,
                               std::string("UPDATE NODE_USERS SET VERSION = ") + kNewVersion +
                                   " WHERE TASK_ID = :TASK_ID",
                               TaskID());
        touch->ExecSQL();
    }
    // The request's transaction (or its batch's) commits; until then the change can be undone.
    replacedProfiles_.push_back(std::move(profile_));
    // Only after the old profile was moved out: assigning first would destroy it, and a rollback
    // would have nothing to put back. From here on GetMark uses the new scale, even before the
    // commit, so later requests of the same batch see it.
    profile_ = std::move(profile);
}

void ToxTestProgram::BanUsers(TInputStream& request)
{
    CheckCanManage();
    const TSIDArray sids = ReadInputSIDs(request);
    const bool banned = request.ReadBoolean();
    auto update = TaskQuery(*connection_,
                            std::string("UPDATE NODE_USERS SET BANNED = :BANNED, VERSION = ") +
                                kNewVersion + " WHERE TASK_ID = :TASK_ID AND SID = :SID",
                            TaskID());
    // A SID not registered in this task matches no row and is passed over without an error. The
    // other SIDs of the list are still updated, all in the request's transaction.
    for (TSID sid : sids) {
        update->Param("BANNED").SetString(banned ? "T" : "F");
        update->Param("SID").SetInt64(sid);
        update->ExecSQL();
    }
}

// Clears only the finished flag. The deadline and a ban stay as they are; time is given with
// SetTimeLimit and a ban lifted with BanUsers.
void ToxTestProgram::ContinueWork(TInputStream& request)
{
    CheckCanManage();
    const TSIDArray sids = ReadInputSIDs(request);
    auto update = TaskQuery(*connection_,
                            std::string("UPDATE NODE_USERS SET FINISHED = 'F', VERSION = ") +
                                kNewVersion + " WHERE TASK_ID = :TASK_ID AND SID = :SID",
                            TaskID());
    for (TSID sid : sids) {
        update->Param("SID").SetInt64(sid);
        update->ExecSQL();
    }
}

void ToxTestProgram::SetTimeLimit(TInputStream& request)
{
    CheckCanManage();
    const TSIDArray sids = ReadInputSIDs(request);
    const std::string text = request.ReadString();
    const int32_t minutes = ParseMinutes(text);
    // The sign picks the meaning: "30" sets the deadline to 30 minutes from now, "+30" and "-30"
    // move an existing one. So "0" removes the limit, while "+0" is a relative change and does
    // not.
    const bool relative = text[0] == '+' || text[0] == '-';
    const TDateTime now = Now();
    // 1380 minutes are 23 hours. The cap counts from now, not from the student's start, and holds
    // for both kinds of change: "1500" gives the same deadline as "1380".
    const TDateTime cap = now + kDeadlineCapMinutes / kMinutesPerDay;
    const TDateTime change = minutes / kMinutesPerDay;

    // An absolute limit also reopens every listed student who had finished, even when it removes
    // the deadline. At 10:00, "90" gives 11:30 whatever the deadline was before.
    if (!relative) {
        auto update = TaskQuery(*connection_,
                                std::string("UPDATE NODE_USERS SET DEADLINE = :DEADLINE, "
                                            "FINISHED = 'F', VERSION = ") +
                                    kNewVersion + " WHERE TASK_ID = :TASK_ID AND SID = :SID",
                                TaskID());
        for (TSID sid : sids) {
            if (minutes == 0)
                update->Param("DEADLINE").SetNull();
            else
                update->Param("DEADLINE").SetDateTime(std::min(now + change, cap));
            update->Param("SID").SetInt64(sid);
            update->ExecSQL();
        }
        return;
    }

    auto select = TaskQuery(
        *connection_, "SELECT DEADLINE FROM NODE_USERS WHERE TASK_ID = :TASK_ID AND SID = :SID",
        TaskID());
    // Only time given back reopens a student who had finished.
    auto update =
        TaskQuery(*connection_,
                  std::string("UPDATE NODE_USERS SET DEADLINE = :DEADLINE, ") +
                      (minutes > 0 ? "FINISHED = 'F', " : "") + "VERSION = " + kNewVersion +
                      " WHERE TASK_ID = :TASK_ID AND SID = :SID",
                  TaskID());
    for (TSID sid : sids) {
        select->Param("SID").SetInt64(sid);
        select->Open();
        // A relative change never creates a limit.
        const bool skip = select->Eof() || select->Field("DEADLINE").IsNull();
        // Read before the Close below, as the field belongs to the open row. The 0 is a filler
        // that is never written, since a skipped student leaves the loop first.
        const TDateTime deadline = skip ? 0 : select->Field("DEADLINE").AsDateTime();
        // Closed before the skip is acted on, so the query can be opened for the next SID on
        // either path.
        select->Close();
        if (skip)
            continue;
        // A deadline already passed counts from now, so the time given is all usable: at 10:00,
        // "+30" turns 09:00 into 10:30, and 11:00 into 11:30.
        const TDateTime base = std::max(deadline, now);
        // Never later than the cap, never in the past.
        const TDateTime moved = std::max(std::min(base + change, cap), now);
        // At 10:00, "-90" would turn 11:00 into 09:30, so the deadline becomes 10:00 and the time
        // is up at once.
        update->Param("DEADLINE").SetDateTime(moved);
        update->Param("SID").SetInt64(sid);
        update->ExecSQL();
    }
}

void ToxTestProgram::Archive()
{
    OX_ASSERT(!batch_);  // the processor serves it alone
    CheckCanManage();
    // Checked before the tables are read, because without a transmitter the archive could not be
    // handed over at the end.
    if (!transmitter_)
        throw Exception("The test program needs a connection to the kernel.");
    ToxArcTest archive;
    std::vector<std::unique_ptr<TStoredQuestion>> storedQuestions;

    ToxArcHeader& header = archive.Header();
    header.LaunchDate = launchDate_;
    header.ArchiveDate = Now();
    header.TestID = service_->GetOriginalTestID();
    header.TestName = service_->GetOriginalTestName();
    header.Respondents = service_->GetRespondSIDs();
    header.Instructors = service_->GetManageSIDs();
    header.Profile().Assign(*profile_);

    {
        // All students are taken, finished or not, banned or not; the archive does not wait for
        // anyone to finish.
        auto users = TaskQuery(*connection_,
                               "SELECT * FROM NODE_USERS WHERE TASK_ID = :TASK_ID "
                               "ORDER BY TASK_ID, SID",
                               TaskID());
        for (users->Open(); !users->Eof(); users->Next()) {
            auto user = std::make_unique<ToxArcUser>();
            user->SID = users->Field("SID").AsInt64();
            user->LastName = users->Field("LAST_NAME").AsString();
            user->FirstName = users->Field("FIRST_NAME").AsString();
            user->MiddleName = users->Field("MIDDLE_NAME").AsString();
            user->GroupSID = users->Field("GROUP_SID").AsInt64();
            user->GroupName = users->Field("GROUP_NAME").AsString();
            user->Finished = users->Field("FINISHED").AsString() == "T";
            user->Banned = users->Field("BANNED").AsString() == "T";
            user->RegIP = ParseIPAddress(users->Field("REG_IP").AsString());
            user->RegPort = static_cast<uint16_t>(users->Field("REG_PORT").AsInt32());
            user->RegDate = users->Field("REG_DATE").AsDateTime();
            user->LastIP = ParseIPAddress(users->Field("LAST_IP").AsString());
            user->LastPort = static_cast<uint16_t>(users->Field("LAST_PORT").AsInt32());
            user->LastDate = users->Field("LAST_DATE").AsDateTime();
            const TDBField& deadline = users->Field("DEADLINE");
            user->Deadline = deadline.IsNull() ? 0 : deadline.AsDateTime();
            user->QuestionOrdinal = users->Field("QUESTION_ORDINAL").AsInt32();
            user->Color = -1;
            user->QuestionsTotal = users->Field("QUESTIONS_TOTAL").AsInt32();
            user->QuestionsDone = users->Field("QUESTIONS_DONE").AsInt32();
            const int64_t weightTotal = users->Field("WEIGHT_TOTAL").AsInt64();
            const double weightRight = users->Field("WEIGHT_RIGHT").AsDouble();
            user->WeightTotal = static_cast<int32_t>(weightTotal);
            user->WeightDone = users->Field("WEIGHT_DONE").AsInt32();
            user->WeightRight = static_cast<float>(weightRight);
            user->Mark = GetMark(weightTotal, weightRight);
            archive.Users.push_back(std::move(user));
        }
    }

    // Copied in order and with ParentIndex unchanged. The question headers below take their
    // SectionIndex from the same testInfo_, so skipping or reordering sections here would make
    // them point to the wrong ones.
    for (int i = 0; i < testInfo_->GetSectionCount(); ++i) {
        const TCommonSectionInfo& section = testInfo_->GetSections(i);
        header.SectionHeaders.push_back(
            std::make_unique<ToxArcSectionHeader>(section.Name, section.ParentIndex));
    }

    // One stored question per source question used, in the order of first use.
    std::map<int32_t, int32_t> baseIndexOfSource;
    const ToxSection& root = test_->GetSection();
    {
        auto items = TaskQuery(*connection_,
                               "SELECT SID, QUESTION_ORDINAL, SOURCE_INDEX, TITLE, WEIGHT, "
                               "ALTERANTS, ANSWER, PART_RIGHT FROM NODE_QUESTIONS "
                               "WHERE TASK_ID = :TASK_ID ORDER BY TASK_ID, SID, QUESTION_ORDINAL",
                               TaskID());
        for (items->Open(); !items->Eof(); items->Next()) {
            const int32_t sourceIndex = items->Field("SOURCE_INDEX").AsInt32();
            // The index comes from the database and is used on the test loaded now, so it must lie
            // within that test's flat question list.
            OX_ASSERT(sourceIndex >= 0 && sourceIndex < root.GetFlatQuestionCount());
            // The list's size before the push is the position the new question will get. Sources
            // 7, 3, 7 get the base indexes 0, 1 and 0: the third finds the entry of the first and
            // stores nothing.
            auto [at, isNew] = baseIndexOfSource.try_emplace(
                sourceIndex, static_cast<int32_t>(storedQuestions.size()));
            if (isNew) {
                const TQuestion& source = root.GetFlatQuestions(sourceIndex);
                storedQuestions.push_back(std::make_unique<TStoredQuestion>());
                // The source question is stored without any student's alterants; those are kept
                // with each item, so one stored question serves all the students who got it.
                storedQuestions.back()->SetQuestion(source.Clone());
                // Pushed together with the stored question, so one index is valid in both lists.
                // Adding to one without the other would shift every BaseIndex that follows.
                header.QuestionHeaders.push_back(std::make_unique<ToxArcQuestionHeader>(
                    source.GetTag(), NiceClassName(source.ClassType()),
                    testInfo_->GetQuestions(sourceIndex).SectionIndex));
            }
            auto item = std::make_unique<ToxArcItem>();
            item->SID = items->Field("SID").AsInt64();
            item->Ordinal = items->Field("QUESTION_ORDINAL").AsInt32();
            item->Title =
                TruncateWithEllipsis(items->Field("TITLE").AsString(), kArchiveTitleLength);
            item->Weight = items->Field("WEIGHT").AsInt32();
            const TDBField& alterants = items->Field("ALTERANTS");
            // A null leaves the item's alterant list as it was created; other bytes are parsed
            // inside ReadStored, as answers are, so that a failure counts as a damaged database.
            if (!alterants.IsNull())
                ReadStored(connection_->DatabaseName(),
                           [&] { ReadStoredAlterants(alterants.AsBlob(), item->Alterants()); });
            const TDBField& answer = items->Field("ANSWER");
            if (!answer.IsNull())
                item->SetAnswer(StateFromBlob(connection_->DatabaseName(), answer.AsBlob()));
            const TDBField& partRight = items->Field("PART_RIGHT");
            item->PartRight = partRight.IsNull() ? -1.0f : static_cast<float>(partRight.AsDouble());
            // Links the student's item to its question, whether this row stored it or an earlier
            // one did.
            item->BaseIndex = at->second;
            archive.Items.push_back(std::move(item));
        }
    }

    // Nothing was written: the transaction ends before the kernel call, so that no commit
    // can fail the command once the archive is stored.
    connection_->Rollback();
    // The kernel stores the archive and ends the task; its refusal is this command's error,
    // and the task stays open.
    ToxTaskClient(*transmitter_).CreateArcTest(archive, storedQuestions, TaskID());
    // Set only when the kernel call returned. Had it raised, this line would be skipped and the
    // program would go on accepting changes.
    archived_ = true;
    LogMessage("Archived: the task takes no more changes.");
}
