#pragma once
// The client of the kernel's task channel: a test program hands a finished task's results to
// the kernel as an archive.

#include <memory>
#include <vector>

#include "mod/oxelSystem/Identifiers.h"
#include "mod/oxelSystem/NetSupport.h"

class ToxArcTest;
class TStoredQuestion;

class ToxTaskClient : public ToxClient {
public:
    using ToxClient::ToxClient;

    // "CREATEARCTEST": the work, then its stored questions in list order.
    void CreateArcTest(const ToxArcTest& archive,
                       const std::vector<std::unique_ptr<TStoredQuestion>>& questions, TID taskID);
};
