#include "mod/oxelClients/TaskClient.h"

#include "mod/oxelBase/Archives.h"
#include "mod/oxelClients/ClientChannels.h"
#include "tech/bag/Bag.h"

void ToxTaskClient::CreateArcTest(const ToxArcTest& archive,
                                  const std::vector<std::unique_ptr<TStoredQuestion>>& questions,
                                  TID taskID)
{
    TFastMemoryStream request;
    WriteStreamID(request, taskID);
    WriteStreamInteger(request, static_cast<int32_t>(questions.size()));
    AppendObjectToStream(archive, request);
    for (const std::unique_ptr<TStoredQuestion>& question : questions)
        AppendObjectToStream(*question, request);
    // Nothing of the reply is needed; an error reply raises its message.
    SendCommand(kTaskServiceChannel, "CREATEARCTEST", &request, "Сохранение в архиве");
}
