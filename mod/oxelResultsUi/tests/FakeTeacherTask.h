/*
 * Stamps respondent and question rows from one rising version counter, so a poll that names the
 * last version it saw gets the rows changed since then. A test edits rows through the public
 * methods; the transmitter below splits a message into command and body, hands them to Answer()
 * and wraps the returned bytes as the reply stream. One mutex guards rows, failures and the
 * command log. The public fields are read by Answer() but set by tests without that mutex, so
 * change them while no command is being answered.
 */
#pragma once
// A running task as a teacher's windows see it, without a server: respondent rows and question
// rows with versions that a test changes, every teacher command answered as the task's program
// answers it, the commands recorded, and any command made to fail.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mod/oxelBase/CommonTestInfo.h"
#include "mod/oxelBase/SequenceQuestion.h"
#include "mod/oxelBase/SessionRecords.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelSystem/Transmitter.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "tech/bag/Bag.h"
#include "tech/core/Streams.h"

class TFakeTeacherTask {
public:
    // Builds a root section, two sections under it and three questions. A row's source index
    // counts these questions from 0, so index 1 is the question coded 12.
    TFakeTeacherTask()
    {
        const int32_t root = Info.AddSection("Тест", -1);
        const int32_t algebra = Info.AddSection("Алгебра", root);
        const int32_t geometry = Info.AddSection("Геометрия", root);
        Info.AddQuestion(algebra, "oxTestQuestion", "Выбор", 11);
        Info.AddQuestion(algebra, "oxTestQuestion", "Выбор", 12);
        Info.AddQuestion(geometry, "oxTestQuestion", "Выбор", 13);
    }

    // Adds or changes a respondent; the row gets a new, larger version.
    ToxRespondent& Respondent(TSID sid, const std::string& lastName = {})
    {
        // The returned reference outlives this lock. It stays valid while other rows come and go,
        // since map nodes don't move, until Leave() erases this one. An edit made through it after
        // a poll needs Touch(), or a later poll won't bring it.
        std::lock_guard<std::mutex> guard(lock_);
        Row& row = rows_[sid];
        row.R.SID = sid;
        if (!lastName.empty())
            row.R.LastName = lastName;
        row.Version = ++version_;
        return row.R;
    }
    // Takes a respondent out before a live view opens (a running task never loses one).
    void Leave(TSID sid)
    {
        std::lock_guard<std::mutex> guard(lock_);
        rows_.erase(sid);
    }
    // Marks a respondent changed after the test edited it through Respondent().
    void Touch(TSID sid)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Throws std::out_of_range for a SID that was not added; unlike Respondent(), it creates
        // nothing.
        rows_.at(sid).Version = ++version_;
    }
    // Adds or changes a question row (part -1: unanswered).
    void Question(TSID sid, int32_t ordinal, int32_t index, int32_t weight, float part)
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Respondent and ordinal together identify a row. The pointer is used up before the next
        // insertion, because a growing vector moves its elements.
        QRow* row = nullptr;
        for (QRow& q : questions_)
            if (q.Item.SID == sid && q.Item.QuestionOrdinal == ordinal)
                row = &q;
        if (!row)
            row = &questions_.emplace_back();
        row->Item.SID = sid;
        row->Item.QuestionOrdinal = ordinal;
        row->Item.SourceIndex = index;
        row->Item.Weight = weight;
        row->Item.PartRight = part;
        row->Item.Title = "Вопрос " + std::to_string(index + 1);
        row->Version = ++version_;
    }
    // An empty text lets the command succeed again.
    void Fail(const std::string& command, const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (text.empty())
            failures_.erase(command);
        else
            failures_[command] = text;
    }
    // The commands received, with their arguments ("BANUSERS 1,2 T").
    std::vector<std::string> Commands()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return commands_;
    }
    int Count(const std::string& command)
    {
        // Goes through Commands() without locking here: that method takes the same non-recursive
        // mutex, so holding it already would deadlock.
        const std::vector<std::string> all = Commands();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const std::string& c) {
            // Matches by prefix: "GETUSERQUESTION" counts requests for all questions,
            // "GETUSERQUESTION 1 0" those for respondent 1 and ordinal 0. Refused commands count
            // too, as their mark " !" stands at the end.
            return c.rfind(command, 0) == 0;
        }));
    }
    void ClearCommands()
    {
        std::lock_guard<std::mutex> guard(lock_);
        commands_.clear();
    }

    TCommonTestInfo Info;
    static constexpr int64_t kTestID = 42;
    // GETUSERQUESTION answers the right state of another kind than the question's.
    bool MismatchedState = false;
    // GETUSERQUESTION answers this part right instead of the row's.
    float UserQuestionPart = -2;
    ToxTestProfile Profile;
    bool MayChangeProfile = true;

    // Reads the arguments in the order they were sent, adds them to the log text and writes the
    // reply after a leading true. A refusal drops the partly built reply and returns an error
    // reply instead. The whole call runs under the lock, so a test's row changes fall before or
    // after a command, not in the middle.
    std::string Answer(const std::string& command, const std::string& body)
    {
        std::lock_guard<std::mutex> guard(lock_);
        TFastStringStream stream(body);
        TInputStream in(stream, static_cast<int32_t>(body.size()));
        std::string logged = command;
        TFastMemoryStream reply;
        WriteStreamBoolean(reply, true);
        if (command == "GETTESTINFO") {
            Info.SaveToStream(reply);
        } else if (command == "GETPROGRESS") {
            // Versions start at 1, so since 0 brings all rows. The answered version starts at
            // since and rises to the largest one sent: with since 8 and rows at 9 and 11 the
            // client gets both rows and 11, and with nothing new it gets 8 back.
            const int64_t since = in.ReadInt64();
            logged += " " + std::to_string(since);
            ToxWorkProgress progress;
            progress.ServerTime = ServerTime;
            int64_t newVersion = since;
            for (const auto& [sid, row] : rows_)
                if (row.Version > since) {
                    progress.AddRespondent(row.R.Clone());
                    newVersion = std::max(newVersion, row.Version);
                }
            WriteStreamInt64(reply, newVersion);
            progress.SaveToStream(reply);
        } else if (command == "GETQUESTIONPROGRESS") {
            // An empty list of SIDs stands for all respondents. The version returned covers the
            // rows that passed the filter, so a change to a respondent who was not asked for
            // doesn't move it.
            const TSIDArray sids = ReadInputSIDs(in);
            const int64_t since = in.ReadInt64();
            logged += " " + Join(sids) + " " + std::to_string(since);
            TQuestionProgress progress;
            progress.TestID = kTestID;
            int64_t newVersion = since;
            for (const QRow& q : questions_)
                if (q.Version > since && (sids.empty() || std::find(sids.begin(), sids.end(),
                                                                    q.Item.SID) != sids.end())) {
                    progress.AddItem(q.Item.Clone());
                    newVersion = std::max(newVersion, q.Version);
                }
            WriteStreamInt64(reply, newVersion);
            progress.SaveToStream(reply);
        } else if (command == "GETUSERQUESTION") {
            const TSID sid = in.ReadInt64();
            const int32_t ordinal = in.ReadInteger();
            logged += " " + std::to_string(sid) + " " + std::to_string(ordinal);
            const QRow* row = nullptr;
            for (const QRow& q : questions_)
                if (q.Item.SID == sid && q.Item.QuestionOrdinal == ordinal)
                    row = &q;
            // Reached when the respondent was not given this ordinal; nothing of the started reply
            // is used.
            if (!row)
                return Refuse(logged, "Неверный параметр.");
            TTestQuestion question;
            question.GetQuestion().SetText(row->Item.Title);
            for (int k = 0; k < 3; ++k)
                question.AddAnswer().GetPaper().SetText("Ответ " + std::to_string(k + 1));
            TTestQuestion right;
            for (int k = 0; k < 3; ++k)
                right.AddAnswer();
            right.GetTestState().AddAnswer(1);
            TSequenceQuestion other;
            // The value -2 means no override, since -1 is already taken by unanswered rows.
            WriteStreamSingle(reply,
                              UserQuestionPart != -2 ? UserQuestionPart : row->Item.PartRight);
            WriteStreamSizedString(reply, WriteObjectToString(question));
            // The reader depends on this order: part right, question, right state, answered flag,
            // and the respondent's state when the flag is true.
            WriteStreamSizedString(
                reply,
                WriteObjectToString(MismatchedState ? static_cast<const TObject&>(other.GetState())
                                                    : right.GetState()));
            // Follows the row and not UserQuestionPart: an unanswered row with an override of 0.5
            // still comes without a respondent's state. When there is one, it equals the right
            // state whatever the part right is.
            const bool answered = row->Item.PartRight >= 0;
            WriteStreamBoolean(reply, answered);
            if (answered)
                WriteStreamSizedString(reply, WriteObjectToString(right.GetState()));
        } else if (command == "BANUSERS" || command == "CONTINUEWORK" ||
                   command == "SETTIMELIMIT") {
            // All three bodies start with the SIDs; the ban flag or the limit text follows and has
            // to be read after them.
            const TSIDArray sids = ReadInputSIDs(in);
            logged += " " + Join(sids);
            if (command == "BANUSERS")
                logged += in.ReadBoolean() ? " T" : " F";
            if (command == "SETTIMELIMIT")
                logged += " " + in.ReadString();
            // Checked before the loop so that a refused command leaves the rows as they were. The
            // check at the end would come after the change.
            if (failures_.count(command))
                return Refuse(logged, failures_[command]);
            for (TSID sid : sids) {
                // A SID without a row is passed over, and the command still succeeds for the
                // others.
                auto found = rows_.find(sid);
                if (found == rows_.end())
                    continue;
                // The flag was consumed from the stream above and can't be read again for the next
                // SID, so it is taken from the last character logged, 'T' or 'F'.
                if (command == "BANUSERS")
                    found->second.R.Banned = logged.back() == 'T';
                if (command == "CONTINUEWORK")
                    found->second.R.Finished = false;
                // The new version makes the next GETPROGRESS return the row. SETTIMELIMIT changes
                // nothing else in it.
                found->second.Version = ++version_;
            }
        } else if (command == "GETPROFILE") {
            WriteStreamBoolean(reply, MayChangeProfile);
            WriteStreamSizedString(reply, WriteObjectToString(Profile));
        } else if (command == "SETPROFILE") {
            // The leading integer is read just to get past it; the rest of the body is the
            // profile, which replaces the stored one.
            in.ReadInteger();
            ReadObjectFromString(in.ReadBlock(in.Remaining()), Profile);
            logged += " " + Profile.GetTitle();
        } else if (command == "ARCHIVE") {
        } else {
            return Refuse(logged, "Неизвестная команда.");
        }
        // Covers the commands that did not check for themselves. It comes after the branches so
        // that the log has the arguments, as in "GETPROGRESS 0 !".
        if (failures_.count(command))
            return Refuse(logged, failures_[command]);
        commands_.push_back(logged);
        return reply.ToString();
    }

    TDateTime ServerTime = 46000.5;

private:
    struct Row {
        ToxRespondent R;
        int64_t Version = 0;
    };
    struct QRow {
        TQuestionProgressItem Item;
        int64_t Version = 0;
    };

    // Gives "1,2" for two SIDs and "-" for none, which keeps a request for all respondents
    // readable in the log: "GETQUESTIONPROGRESS - 0".
    static std::string Join(const TSIDArray& sids)
    {
        std::string s;
        for (TSID sid : sids)
            s += (s.empty() ? "" : ",") + std::to_string(sid);
        return s.empty() ? "-" : s;
    }
    // Expects lock_ to be held by the caller and must not take it again.
    std::string Refuse(const std::string& logged, const std::string& text)
    {
        commands_.push_back(logged + " !");
        return ErrorReply(text);
    }

    std::mutex lock_;
    std::map<TSID, Row> rows_;
    std::vector<QRow> questions_;
    int64_t version_ = 0;
    std::map<std::string, std::string> failures_;
    std::vector<std::string> commands_;
};

// Passes messages straight to the task in the same process. It keeps a reference, so the task must
// outlive every transmitter made for it.
class TFakeTeacherTransmitter : public TTransmitter {
    OX_CLASS(TFakeTeacherTransmitter, TTransmitter);

public:
    TFakeTeacherTransmitter(TFakeTeacherTask& task, bool silent)
        : TTransmitter("fake", {}, "teacher", "секрет", silent), task_(task)
    {}
    static bool SupportsServerAddress(const std::string& address) { return address == "fake"; }
    void AbortConnection() override {}

protected:
    std::unique_ptr<TInputStream> TransmitRawMessage(TStream& message) override
    {
        const SentMessage m = ParseMessage(ReadWhole(message));
        std::string reply = task_.Answer(m.Command, m.Body);
        const auto size = static_cast<int32_t>(reply.size());
        return std::make_unique<TInputStream>(std::make_unique<TFastStringStream>(reply), size);
    }
    bool InitiateConnect() override { return false; }

private:
    TFakeTeacherTask& task_;
};
