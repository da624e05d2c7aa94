/*
 * Turns account operations into commands for the account service. A method writes its arguments to
 * a memory stream, passes it to Send with the command's name and a caption, and reads the answer
 * from the returned stream. Nothing in the code labels the fields, so the order of writes and
 * reads is the protocol and must agree with the service. Commands without arguments send a null
 * request, and methods that expect no answer drop the reply. No state is kept here between calls.
 */
#include "mod/oxelClients/AccountClient.h"

#include "mod/oxelClients/ClientChannels.h"

// The one place that names the channel. The caller owns the returned reply and must keep it alive
// while reading.
std::unique_ptr<TInputStream> ToxAccountClient::Send(const std::string& command, TStream* request,
                                                     const std::string& caption)
{
    return SendCommand(kAccountServiceChannel, command, request, caption);
}

TSID ToxAccountClient::CreateGroup(TSID roster, const std::string& name)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSizedString(request, name);
    // The temporary reply lives until the end of the full expression, so the SID is read before
    // the stream is destroyed.
    return ReadInputSID(*Send("CREATEGROUP", &request, "Добавление группы"));
}

// password is both input and output: it is sent with the request and then overwritten by the one
// in the reply, so a caller who needs the original must keep a copy.
TSID ToxAccountClient::CreateUser(TSID roster, TSID group, const std::string& lastName,
                                  const std::string& firstName, const std::string& middleName,
                                  bool passwordGiven, std::string& password)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSID(request, group);
    WriteStreamSizedString(request, lastName);
    WriteStreamSizedString(request, firstName);
    WriteStreamSizedString(request, middleName);
    // The flag goes before the password, which is written even when passwordGiven is false, so the
    // request has the same layout in both cases.
    WriteStreamBoolean(request, passwordGiven);
    WriteStreamSizedString(request, password);
    std::unique_ptr<TInputStream> reply = Send("CREATEUSER", &request, "Добавление пользователя");
    // The SID comes before the password in the reply; swapping the two reads would misread both.
    const TSID sid = ReadInputSID(*reply);
    password = reply->ReadString();
    return sid;
}

// Sends no roster, group or user SID, unlike SetUserPassword; the request holds just the two
// passwords, the current one first.
void ToxAccountClient::ChangeMyPassword(const std::string& currentPassword,
                                        const std::string& newPassword)
{
    TFastMemoryStream request;
    WriteStreamSizedString(request, currentPassword);
    WriteStreamSizedString(request, newPassword);
    Send("CHANGEMYPASSWORD", &request, "Изменение пароля");
}

void ToxAccountClient::DeleteGroups(TSID roster, const TSIDArray& groups)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSIDs(request, groups);
    Send("DELETEGROUPS", &request, "Удаление групп");
}

// Users are addressed through their roster and group, so one call covers users of a single group.
void ToxAccountClient::DeleteUsers(TSID roster, TSID group, const TSIDArray& users)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSID(request, group);
    WriteStreamSIDs(request, users);
    Send("DELETEUSERS", &request, "Удаление пользователей");
}

// The request has the same layout as in DeleteGroups; the command name alone tells the two
// operations apart.
void ToxAccountClient::ExcludeGroups(TSID roster, const TSIDArray& groups)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSIDs(request, groups);
    Send("EXCLUDEGROUPS", &request, "Исключение групп из реестра");
}

// roster is where the groups are addressed now and targetRoster is where they go. The choice made
// by move is left to the service, as the flag is merely passed on.
void ToxAccountClient::IncludeGroups(TSID roster, const TSIDArray& groups, TSID targetRoster,
                                     bool move)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSIDs(request, groups);
    WriteStreamSID(request, targetRoster);
    WriteStreamBoolean(request, move);
    Send("INCLUDEGROUPS", &request, "Включение групп в реестр");
}

void ToxAccountClient::ExportGroups(TSID roster, const TSIDArray& groups, bool withPasswords,
                                    TSubjectList& list)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSIDs(request, groups);
    WriteStreamBoolean(request, withPasswords);
    // The record type must fit the reply: exports, password generation and imports answer with
    // TExtSubjectInfo, while the List methods read TSubjectInfo.
    ReadSubjectRecords<TExtSubjectInfo>(
        *Send("EXPORTGROUPS", &request, "Экспорт сведений о пользователях"), list);
}

void ToxAccountClient::ExportUsers(TSID roster, TSID group, const TSIDArray& users,
                                   bool withPasswords, TSubjectList& list)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSID(request, group);
    WriteStreamSIDs(request, users);
    WriteStreamBoolean(request, withPasswords);
    ReadSubjectRecords<TExtSubjectInfo>(
        *Send("EXPORTUSERS", &request, "Экспорт сведений о пользователях"), list);
}

// Passwords are not sent but come back in the records put into list, so the caller has to take
// them from there.
void ToxAccountClient::GenerateGroupPasswords(TSID roster, const TSIDArray& groups,
                                              TSubjectList& list)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSIDs(request, groups);
    ReadSubjectRecords<TExtSubjectInfo>(
        *Send("GENERATEGROUPPASSWORDS", &request, "Генерация паролей"), list);
}

void ToxAccountClient::GenerateUserPasswords(TSID roster, TSID group, const TSIDArray& users,
                                             TSubjectList& list)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSID(request, group);
    WriteStreamSIDs(request, users);
    ReadSubjectRecords<TExtSubjectInfo>(
        *Send("GENERATEUSERPASSWORDS", &request, "Генерация паролей"), list);
}

// A rejected import is reported by the return value together with failedItem and message, not by
// an exception from this method.
bool ToxAccountClient::ImportUsers(TSID roster, const TSubjectList& users, bool passwordsGiven,
                                   TSubjectList& result, int32_t& failedItem, std::string& message)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    // The count tells the reader how many records follow. For three users the request is the
    // roster, 3, three records and the flag; an empty list sends 0 and no records.
    WriteStreamInteger(request, static_cast<int32_t>(users.size()));
    for (const auto& user : users)
        user->SaveData(request);
    WriteStreamBoolean(request, passwordsGiven);
    std::unique_ptr<TInputStream> reply =
        Send("IMPORTUSERS", &request, "Импорт сведений о пользователях");
    // The parts are read in this order whether or not the import succeeded, because the records
    // come last and can be reached only past the other three.
    const bool success = reply->ReadBoolean();
    failedItem = reply->ReadInteger();
    message = reply->ReadString();
    ReadSubjectRecords<TExtSubjectInfo>(*reply, result);
    return success;
}

void ToxAccountClient::GetLogonInfo(TAccessToken& token, std::string& userName,
                                    std::string& groupName)
{
    std::unique_ptr<TInputStream> reply =
        Send("GETLOGONINFO", nullptr, "Получение данных о пользователе");
    // Everything is read into locals first, so if a read throws, the caller's token and names keep
    // their old values.
    TAccessToken received;
    received.LoadData(*reply);
    std::string user = reply->ReadString();
    std::string group = reply->ReadString();
    token = received;
    userName = std::move(user);
    groupName = std::move(group);
}

// The reply has the same layout as in GetLogonInfo, but the account is named by the request. As
// there, the outputs are assigned after all reads have succeeded.
void ToxAccountClient::ValidateUser(const std::string& accountName, const std::string& password,
                                    const std::string& address, TAccessToken& token,
                                    std::string& userName, std::string& groupName)
{
    TFastMemoryStream request;
    WriteStreamSizedString(request, accountName);
    WriteStreamSizedString(request, password);
    WriteStreamSizedString(request, address);
    std::unique_ptr<TInputStream> reply =
        Send("VALIDATEUSER", &request, "Проверка данных пользователя");
    TAccessToken received;
    received.LoadData(*reply);
    std::string user = reply->ReadString();
    std::string group = reply->ReadString();
    token = received;
    userName = std::move(user);
    groupName = std::move(group);
}

void ToxAccountClient::ListRosters(TSubjectList& list)
{
    // Rosters are the top level, so there is nothing to narrow the list by and the request is
    // null.
    ReadSubjectRecords<TSubjectInfo>(*Send("LISTROSTERS", nullptr, "Загрузка списка реестров"),
                                     list);
}

void ToxAccountClient::ListGroups(TSID roster, TSubjectList& list, std::string& rights)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    // Kept in a variable because two reads follow: the records, then the rights string after them.
    std::unique_ptr<TInputStream> reply = Send("LISTGROUPS", &request, "Загрузка списка групп");
    ReadSubjectRecords<TSubjectInfo>(*reply, list);
    rights = reply->ReadString();
}

void ToxAccountClient::ListUsers(TSID roster, TSID group, TSubjectList& list)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSID(request, group);
    ReadSubjectRecords<TSubjectInfo>(*Send("LISTUSERS", &request, "Загрузка списка пользователей"),
                                     list);
}

// The users are addressed by their current group, and the target group follows the array. There is
// one roster field, so both groups are addressed within the same roster.
void ToxAccountClient::MoveUsers(TSID roster, TSID sourceGroup, const TSIDArray& users,
                                 TSID targetGroup)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSID(request, sourceGroup);
    WriteStreamSIDs(request, users);
    WriteStreamSID(request, targetGroup);
    Send("MOVEUSERS", &request, "Перемещение пользователей");
}

void ToxAccountClient::SetUserPassword(TSID roster, TSID group, TSID user,
                                       const std::string& password)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSID(request, group);
    // A single SID, without the array form that the methods for several users write.
    WriteStreamSID(request, user);
    WriteStreamSizedString(request, password);
    Send("SETUSERPASSWORD", &request, "Установка пароля");
}

void ToxAccountClient::UpdateGroup(TSID roster, TSID group, const std::string& name)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSID(request, group);
    WriteStreamSizedString(request, name);
    Send("UPDATEGROUP", &request, "Изменение данных о группе");
}

// All three name parts are sent on each call and no flag marks one as unchanged, so a caller
// changing just the last name passes the other two as well.
void ToxAccountClient::UpdateUser(TSID roster, TSID group, TSID user, const std::string& lastName,
                                  const std::string& firstName, const std::string& middleName)
{
    TFastMemoryStream request;
    WriteStreamSID(request, roster);
    WriteStreamSID(request, group);
    WriteStreamSID(request, user);
    WriteStreamSizedString(request, lastName);
    WriteStreamSizedString(request, firstName);
    WriteStreamSizedString(request, middleName);
    Send("UPDATEUSER", &request, "Изменение данных о пользователе");
}
