#pragma once
// A test program on a copy of the template database, called directly in the processor frame
// with the caller's token and connection title, and a reader of its node tables.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kernel/DBLog.h"
#include "kernel/tests/KernelTestSupport.h"
#include "mod/oxelBase/Archives.h"
#include "mod/oxelBase/OxTest.h"
#include "mod/oxelBase/Question.h"
#include "mod/oxelBase/QuestionState.h"
#include "mod/oxelBase/TestProfiles.h"
#include "mod/oxelBase/TestQuestion.h"
#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "server/TestProgram.h"
#include "tech/bag/Bag.h"
#include "tech/core/Streams.h"
#include "tech/db/DBConnection.h"
#include "tech/db/DBQuery.h"
#include "tech/transport/Hub.h"
#include "testing/TempDir.h"

namespace testprogram {

constexpr TID kTaskID = 77;
constexpr TSID kGroup = 300;
inline const std::string kStudentToken = "200,300";
inline const std::string kOtherToken = "201,300";
inline const std::string kStrangerToken = "202,301";

// A multiple-choice question whose evaluation always fails: an empty choice as an answer of
// the wrong kind, any other with an ordinary error.
class TFailingChoiceQuestion : public TTestQuestion {
    OX_CLASS(TFailingChoiceQuestion, TTestQuestion);

public:
    float Evaluate(const TQuestionState& state) const override
    {
        if (dynamic_cast<const TTestQuestionState&>(state).GetAnswerCount() == 0)
            throw EIncompatibleQuestionState();
        throw Exception("Сбой оценки.");
    }
};

// What the program sent the kernel with CREATEARCTEST.
struct TSentArchive {
    TID task = 0;
    ToxArcTest archive;
    std::vector<std::unique_ptr<TStoredQuestion>> stored;
    size_t remaining = 0;  // bytes after the last stored question

    explicit TSentArchive(const SentMessage& sent)
    {
        EXPECT_EQ(sent.Command, "CREATEARCTEST");
        TFastStringStream stream(sent.Body);
        TInputStream in(stream, static_cast<int32_t>(sent.Body.size()));
        task = in.ReadInt64();
        const int32_t count = in.ReadInteger();
        ReadObjectFromString(in.ReadString(), archive);
        for (int32_t i = 0; i < count; ++i) {
            stored.push_back(std::make_unique<TStoredQuestion>());
            ReadObjectFromString(in.ReadString(), *stored.back());
        }
        remaining = static_cast<size_t>(in.Remaining());
    }

    // "SID|ordinal" of each item that holds an answer, in the archive's order.
    std::vector<std::string> Answered() const
    {
        std::vector<std::string> items;
        for (const auto& item : archive.Items)
            if (item->Answer())
                items.push_back(std::to_string(item->SID) + "|" + std::to_string(item->Ordinal));
        return items;
    }
};

inline std::unique_ptr<TQuestion> Numbered(int count, int right, int points, bool failing = false)
{
    std::unique_ptr<TTestQuestion> q =
        failing ? std::make_unique<TFailingChoiceQuestion>() : std::make_unique<TTestQuestion>();
    q->GetQuestion().SetText("Вопрос " + std::to_string(right));
    for (int i = 0; i < count; ++i)
        q->AddAnswer().GetPaper().SetText(std::to_string(i));
    q->GetTestState().AddAnswer(right);
    q->SetPoints(points);
    return q;
}

struct TReply {
    std::string error;  // empty on success
    std::string bytes;
};

class TestProgramFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy_file(OX_SERVER_TEMPLATE_FILE, Database());
        Exec("INSERT INTO NODE_SERVICES (ID, NODE_NAME) VALUES (" + std::to_string(kTaskID) +
             ", 'NODE')");
        service.ID = kTaskID;
        service.SetRespondSIDs({kGroup});
        service.SetOriginalTestID(5);
        profile.InitializeWithDefaults();  // shuffled questions and options
    }

    std::string Database() const { return dir.File("master.oxeldb"); }
    std::vector<std::string> DBParams() const
    {
        return {"DBPath=" + Database(), "DBUserName=OXEL"};
    }

    std::unique_ptr<ToxTest> MakeTest() const
    {
        auto test = std::make_unique<ToxTest>();
        test->GetSection().AddQuestion(Numbered(4, 1, 2));
        test->GetSection().AddQuestion(Numbered(5, 3, 3));
        test->GetSection().AddQuestion(Numbered(3, 0, 5, failingThird));
        return test;
    }

    // A program as the node would start it for the task.
    std::unique_ptr<ToxTestProgram> Start()
    {
        ToxTestProfileCollection profiles;
        profiles.AddProfile(profile);
        TServiceContext context;
        context.DatabaseParams = DBParams();
        context.Hub = &hub;
        context.Log = &log;
        context.Transmitter = kernel;
        auto program = std::make_unique<ToxTestProgram>();
        program->SetClock([this] { return now; });
        program->InitializeWithTest(service, context, MakeTest(), 1.0, &profiles);
        return program;
    }

    TReply Call(ToxTestProgram& program, const std::string& command,
                const std::string& request = {}, const std::string& token = kStudentToken,
                const std::string& title = "*")
    {
        TSession session(hub, 1,
                         {"SIDs=" + token, "UserName=Иванов Петр Сергеевич", "GroupName=Группа"}, 1,
                         title);
        TFastStringStream stream(request);
        TInputStream input(stream, static_cast<int32_t>(request.size()));
        TReply reply;
        try {
            std::unique_ptr<TStream> result = program.Perform(command, input, session);
            if (result) {
                reply.bytes.resize(static_cast<size_t>(result->Size()));
                result->SetPosition(0);
                if (!reply.bytes.empty())
                    result->ReadBuffer(reply.bytes.data(),
                                       static_cast<int32_t>(reply.bytes.size()));
            }
        } catch (const Exception& e) {
            reply.error = e.Message();
        }
        return reply;
    }

    static std::string AnswerRequest(int32_t ordinal, const std::string& bag)
    {
        TFastMemoryStream s;
        WriteStreamInteger(s, ordinal);
        WriteStreamSizedString(s, bag);
        std::string bytes(static_cast<size_t>(s.Size()), '\0');
        s.SetPosition(0);
        s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        return bytes;
    }

    // Runs sql in a connection of its own and commits.
    void Exec(const std::string& sql)
    {
        TDBConnection connection(&dbLog, "", DBParams(), true);
        connection.StartTransaction();
        {
            auto q = connection.NewQuery();
            q->SetSQL(sql);
            q->ExecSQL();
        }
        connection.Commit();
    }

    // The first column of each row, as text.
    std::vector<std::string> Column(const std::string& sql)
    {
        TDBConnection connection(&dbLog, "", DBParams(), true);
        connection.StartTransaction();
        std::vector<std::string> values;
        {
            auto q = connection.NewQuery();
            q->SetSQL(sql);
            for (q->Open(); !q->Eof(); q->Next())
                values.push_back(q->Field(0).IsNull() ? "NULL" : q->Field(0).AsString());
        }
        connection.Rollback();
        return values;
    }

    // Everything the student's rows hold, to show that a refused command changed nothing.
    std::vector<std::string> Snapshot()
    {
        std::vector<std::string> rows = Column(
            "SELECT SID || '|' || FINISHED || '|' || QUESTIONS_DONE || '|' || WEIGHT_DONE || '|' "
            "|| WEIGHT_RIGHT || '|' || VERSION FROM NODE_USERS ORDER BY SID");
        for (const std::string& row :
             Column("SELECT SID || '|' || QUESTION_ORDINAL || '|' || COALESCE(PART_RIGHT, -1) || "
                    "'|' || VERSION FROM NODE_QUESTIONS ORDER BY SID, QUESTION_ORDINAL"))
            rows.push_back(row);
        return rows;
    }

    // The right answer of the student's question, as the restored question holds it.
    std::string RightAnswer(ToxTestProgram& program, int ordinal)
    {
        return WriteObjectToString(Restored(program, ordinal)->GetState());
    }

    std::unique_ptr<TQuestion> Restored(ToxTestProgram& program, int ordinal)
    {
        TDBConnection connection(&dbLog, "", DBParams(), true);
        connection.StartTransaction();
        auto q = connection.NewQuery();
        q->SetSQL("SELECT SOURCE_INDEX, ALTERANTS FROM NODE_QUESTIONS WHERE SID = 200 AND "
                  "QUESTION_ORDINAL = " +
                  std::to_string(ordinal));
        q->Open();
        auto question = program.RestoreQuestion(q->Field(0).AsInt32(), q->Field(1).AsBlob());
        q.reset();
        connection.Rollback();
        return question;
    }

    // The questions of a GETQUESTIONS reply, in ordinal order, up to the first that could not
    // be read (which fails the test).
    static std::vector<std::unique_ptr<TQuestion>> ReadQuestions(const std::string& bytes)
    {
        TFastStringStream s(bytes);
        TInputStream in(s, static_cast<int32_t>(bytes.size()));
        std::vector<std::unique_ptr<TQuestion>> questions;
        for (int32_t count = in.ReadInteger(); count > 0; --count) {
            const int32_t size = in.ReadInteger();
            std::unique_ptr<TQuestion> question = TQuestion::CreateFromStream(s, size);
            EXPECT_NE(question, nullptr);
            if (!question)
                break;
            questions.push_back(std::move(question));
        }
        return questions;
    }

    struct TAnswerReply {
        float partRight;
        float overall;
        TDateTime timeLeft;
    };
    static TAnswerReply ReadAnswerReply(const std::string& bytes)
    {
        TFastStringStream s(bytes);
        TInputStream in(s, static_cast<int32_t>(bytes.size()));
        TAnswerReply r{};
        r.partRight = in.ReadSingle();
        r.overall = in.ReadSingle();
        r.timeLeft = in.ReadDateTime();
        return r;
    }

    // The kernel answers ARCHIVE from recorder's script and keeps what it was sent.
    void RecordKernel()
    {
        recorder = MakeScripted();
        kernel = recorder.get();
    }

    TTempDir dir;
    TMemoryLog log;
    TDBLogAdapter dbLog{nullptr};
    THub hub{nullptr, {}};
    TTestService service;
    ToxTestProfile profile;
    TDateTime now = 46000.5;
    bool failingThird = false;
    TTransmitter* kernel = nullptr;  // the program's connection to the kernel, when a test needs it
    std::unique_ptr<TScriptedTransmitter> recorder;
};

}  // namespace testprogram
