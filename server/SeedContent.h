#pragma once
// What the template database carries besides its schema and its plain rows: the node
// account, the account passwords, and the objects of the store with their bags (the top
// folder, "$system", "nodes", the node, the archive folder) and their rights. The default
// configuration of a new installation fits these rows.

#include <string>

#include "mod/oxelAdmin/Node.h"
#include "mod/oxelSystem/Identifiers.h"

struct TSeedSettings {
    // Initial passwords, stored hashed; empty passwords are allowed by the password rules.
    std::string SupervisorPassword;
    std::string NodePassword;
};

// Subjects of the schema's plain rows that these rows refer to.
inline constexpr TSID kSupervisorUserSID = 1;
inline constexpr TSID kFixedRosterSID = 2;
inline constexpr TSID kValidateLogonsSID = 3;
inline constexpr TSID kTeachersSID = 4;
inline constexpr TSID kAdministratorsGroupSID = 6;
inline constexpr char kAdministratorsGroupName[] = "Администраторы";
inline constexpr char kSupervisorLastName[] = "Супервизор";
// Where teachers' accounts go: the group is in the fixed roster and in the teachers' role.
inline constexpr TSID kTeachersGroupSID = 9;
inline constexpr char kTeachersGroupName[] = "Преподаватели";

// The account with which the node and the logon proxy log on.
inline constexpr TSID kServicesGroupSID = 7;
inline constexpr TSID kNodeUserSID = 8;
inline constexpr char kServicesGroupName[] = "Службы";
inline constexpr char kNodeUserLastName[] = "Узел";

inline constexpr TID kRootObjectID = 1;
inline constexpr TID kSystemObjectID = 2;
inline constexpr TID kNodesObjectID = 3;
inline constexpr TID kNodeObjectID = 4;
inline constexpr TID kArchiveObjectID = 5;
inline constexpr char kRootObjectName[] = "Хранилище";
inline constexpr char kDefaultNodeName[] = "Основной узел";
inline constexpr char kArchiveObjectName[] = "Архив";

// Logon account names ("group\user").
std::string SupervisorLogonName();
std::string NodeLogonName();

// The bags of the seeded objects.
std::string MakeDirBag();
std::string MakeNodeBag(const std::string& address, int32_t maxServiceCount);

// The SQL statements (";"-terminated) that add these rows; run after the schema and the
// plain rows.
std::string BuildSeedScript(const TSeedSettings& settings);

// Connections the TCP receiver takes at a time in a new installation: below the usual limit of
// 1024 open files, with room left for the database and the program's own events and files.
inline constexpr int kDefaultMaxConnections = 768;

// The configuration a new installation starts with: the kernel and its node on, the seeded accounts
// limited to the in-process bus, the node's account and name; passwords left empty.
std::string DefaultConfiguration();
