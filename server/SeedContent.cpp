/*
 * Produces two texts for a new installation: the SQL that adds the service account, the passwords,
 * the object tree and its rights to a fresh database, and the ini file the program starts with.
 * BuildSeedScript appends its statements to one string in the order they have to run: subjects and
 * roles, then passwords, then objects with their bags, then the rights on those objects. The
 * object bags are written through BagOf and embedded as hex. No database is touched here. The
 * script and the configuration take their ids and names from the same header constants, so they
 * have to be changed together.
 */
#include "server/SeedContent.h"

#include "server/NetKeySetup.h"

#include <functional>

#include "tech/crypt/CryptUtils.h"
#include "mod/oxelSystem/AccountNames.h"
#include "tech/bag/BagWriter.h"
#include "tech/core/MiscUtils.h"
#include "tech/core/Streams.h"
#include "tech/core/Utf8.h"
#include "tech/crypt/SecUtils.h"

namespace {

// Format versions of the bags written here: the stored-object part, then the class's own.
constexpr uint16_t kStoredObjectFormat = 2;
// The only thing a folder's bag holds after the stored-object part.
constexpr uint16_t kDirFormat = 1;
// Covers the three fields MakeNodeBag writes right after it.
constexpr uint16_t kNodeFormat = 1;

// Makes an SQL string literal: the text is put between single quotes and a quote inside is
// doubled, so O'Neil becomes 'O''Neil'. An empty string gives a literal of two quotes, not NULL.
std::string SqlText(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

// A stored object's bag: the stored-object part, then what the class writes.
std::string BagOf(const std::string& formatName, const std::function<void(TBagWriter&)>& write)
{
    TFastMemoryStream stream;
    {
        // The writer has a block of its own so that it is gone before the stream's bytes are
        // taken. Commit follows the last field that the callback writes.
        TBagWriter writer(stream, formatName);
        writer.WriteFormat(kStoredObjectFormat);
        write(writer);
        writer.Commit();
    }
    return stream.ToString();
}

// MakePasswordHash fills the salt and the hash, and the statement stores both and clears PSW. The
// two values go between quotes as they are, without SqlText, so they must contain no quote. Being
// an UPDATE, it changes nothing for a SID that has no row yet: the subject has to be inserted
// earlier in the script.
std::string PasswordUpdate(TSID sid, const std::string& password)
{
    std::string salt, hash;
    MakePasswordHash(password, salt, hash);
    return Format(
        "UPDATE SUBJECTS SET PSW = NULL, PSW_SALT = '%s', PSW_CODE = '%s' WHERE SID = %lld;\n",
        salt.c_str(), hash.c_str(), (long long)sid);
}

// Writes one stored object as two rows: its bag in CELLS and the object itself in OBJECTS. The
// object's id doubles as the id of its cell, so object 3 keeps its bag in cell 3. The two flags
// only fill their columns; the rights they announce are added separately with AclRow.
std::string ObjectRows(TID id, TID container, const std::string& className, const std::string& name,
                       const std::string& bag, bool hasSecurity, bool hasNestedSecurity)
{
    // The digest and BAG_SIZE describe the raw bytes, not the hex text: a bag of 10 bytes is
    // stored with size 10 though its literal has 20 digits.
    const std::string hash = DigestString(haRipeMD160, bag);
    std::string sql = Format(
        "INSERT INTO CELLS (CELL_ID, BAG_SIZE, BAG, HASH) VALUES (%lld, %d, X'%s', '%s');\n",
        (long long)id, static_cast<int>(bag.size()), StrToHex(bag).c_str(), StrToHex(hash).c_str());
    // Comes after the CELLS row, so the cell it names already exists when the object is inserted.
    sql += Format("INSERT INTO OBJECTS (ID, CONTAINER_ID, CLASS_NAME, OBJECT_NAME, "
                  "OBJECT_NAME_UPPER, VERSION, CREATE_DATE, CHANGE_DATE, CELL_ID, HAS_SECURITY, "
                  "HAS_NESTED_SECURITY) VALUES (%lld, %lld, %s, %s, %s, 1, CURRENT_TIMESTAMP, "
                  "CURRENT_TIMESTAMP, %lld, '%s', '%s');\n",
                  (long long)id, (long long)container, SqlText(className).c_str(),
                  SqlText(name).c_str(), SqlText(AnsiUpperCase(name)).c_str(), (long long)id,
                  hasSecurity ? "T" : "F", hasNestedSecurity ? "T" : "F");
    return sql;
}

// The access tables used with it differ only in their name and id column, so both are passed in.
// They are pasted into the statement unquoted and must therefore be literals of the code. The
// right is granted each time; the one refused right, in TM_SUBJECT_ACL, is written out in
// BuildSeedScript.
std::string AclRow(const char* table, const char* idColumn, TID id, TSID sid, char right)
{
    return Format(
        "INSERT INTO %s (%s, SID, ACCESS_RIGHT, GRANTED) VALUES (%lld, %lld, '%c', 'T');\n", table,
        idColumn, (long long)id, (long long)sid, right);
}

}  // namespace

std::string SupervisorLogonName()
{
    return ComposeLogonAccountName(kAdministratorsGroupName, kSupervisorLastName);
}

// DefaultConfiguration writes this as the node's LogonName, so the node logs on under the same
// group and last name that BuildSeedScript inserts.
std::string NodeLogonName()
{
    return ComposeLogonAccountName(kServicesGroupName, kNodeUserLastName);
}

// A folder adds no fields of its own, so one bag fits all folders: BuildSeedScript makes it once
// and stores it four times.
std::string MakeDirBag()
{
    return BagOf("Dir", [](TBagWriter& w) { w.WriteFormat(kDirFormat); });
}

std::string MakeNodeBag(const std::string& address, int32_t maxServiceCount)
{
    return BagOf("Node", [&](TBagWriter& w) {
        w.WriteFormat(kNodeFormat);
        w.WriteString(address, "Address");
        // The list is empty but still takes its place between the other two fields.
        w.WriteStrings({}, "ConnectParams");
        w.WriteInteger(maxServiceCount, "MaxServiceCount");
    });
}

// Rows come before the rows that refer to them: the group before its user, a folder before what
// lies in it, an object before its rights. Keep that order when adding statements.
std::string BuildSeedScript(const TSeedSettings& settings)
{
    std::string sql =
        "-- Accounts and stored objects of the template database, written by ox_seedgen.\n\n";

    // The node's account: a group of its own in the fixed roster; it may validate the
    // logons that a logon proxy forwards.
    sql += Format("INSERT INTO SUBJECTS (SID, KIND, NAME, NAME_UPPER) VALUES (%lld, 1, %s, %s);\n",
                  (long long)kServicesGroupSID, SqlText(kServicesGroupName).c_str(),
                  SqlText(AnsiUpperCase(kServicesGroupName)).c_str());
    sql += Format("INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (%lld, %lld);\n",
                  (long long)kFixedRosterSID, (long long)kServicesGroupSID);
    // The user hangs under its group through PARENT_SID. The unused first and middle names are
    // empty strings rather than NULL, and so are their upper-case forms.
    sql += Format("INSERT INTO SUBJECTS (SID, KIND, LAST_NAME, FIRST_NAME, MIDDLE_NAME, "
                  "LAST_NAME_UPPER, FIRST_NAME_UPPER, MIDDLE_NAME_UPPER, PARENT_SID) "
                  "VALUES (%lld, 2, %s, '', '', %s, '', '', %lld);\n",
                  (long long)kNodeUserSID, SqlText(kNodeUserLastName).c_str(),
                  SqlText(AnsiUpperCase(kNodeUserLastName)).c_str(), (long long)kServicesGroupSID);
    // The role goes to the user and not to the group, so another account put into the group does
    // not gain it by this row.
    sql += Format("INSERT INTO ROLES (ROLE_SID, MEMBER_SID) VALUES (%lld, %lld);\n",
                  (long long)kValidateLogonsSID, (long long)kNodeUserSID);
    // Service accounts are no students: the teachers' rule for the fixed roster leaves
    // their group out.
    sql += Format("INSERT INTO TM_SUBJECT_ACL (MASTER_SID, SID, ACCESS_RIGHT, GRANTED) "
                  "VALUES (%lld, %lld, 'A', 'F');\n\n",
                  (long long)kServicesGroupSID, (long long)kTeachersSID);

    // Both subjects exist by now: the supervisor comes with the schema's rows and the node's user
    // was inserted above.
    sql += PasswordUpdate(kSupervisorUserSID, settings.SupervisorPassword);
    sql += PasswordUpdate(kNodeUserSID, settings.NodePassword);
    sql += "\n";

    // The tree: teachers read and change everything but "$system", whose services carry
    // working copies of tests with their right answers: only the node's account reads it (and
    // the supervisor, who holds every right), not whoever else joins the node's group.
    const std::string dir = MakeDirBag();
    // Container 0 means that the object lies in no folder. The flags have to agree with the
    // OBJECT_ACL rows below: the root and "$system" have rights of their own, and the root also
    // has nested security because "$system" lies under it.
    sql += ObjectRows(kRootObjectID, 0, "Dir", kRootObjectName, dir, true, true);
    sql += ObjectRows(kSystemObjectID, kRootObjectID, "Dir", "$system", dir, true, false);
    sql += ObjectRows(kNodesObjectID, kSystemObjectID, "Dir", "nodes", dir, false, false);
    sql += ObjectRows(kNodeObjectID, kNodesObjectID, "Node", kDefaultNodeName,
                      MakeNodeBag(kKernelNodeAddress, 0), false, false);
    sql +=
        ObjectRows(kArchiveObjectID, kRootObjectID, "Dir", kArchiveObjectName, dir, false, false);
    // One row grants one right, so reading and changing take a row each.
    sql += AclRow("OBJECT_ACL", "OBJECT_ID", kRootObjectID, kTeachersSID, 'R');
    sql += AclRow("OBJECT_ACL", "OBJECT_ID", kRootObjectID, kTeachersSID, 'C');
    sql += AclRow("OBJECT_ACL", "OBJECT_ID", kSystemObjectID, kNodeUserSID, 'R');
    // Teachers' tasks run on the node and are archived in the archive folder.
    sql += AclRow("NODE_ACL", "NODE_ID", kNodeObjectID, kTeachersSID, 'U');
    sql += AclRow("TM_ARCHIVE_ACL", "ARCHIVE_ID", kArchiveObjectID, kTeachersSID, 'A');
    // The cells above took the ids 1 to 5; moving the generator well past them keeps a new cell
    // from colliding with a seeded one.
    sql += "\nALTER SEQUENCE GEN_CELL RESTART WITH 100;\n";
    return sql;
}

std::string DefaultConfiguration()
{
    // One pattern with eight arguments, whose order must follow the placeholders from top to
    // bottom: the two SIDs of LocalLogonOnly, the node's name, its logon name, the proposed group
    // and user, the port and the connection limit. With the header's constants the first line
    // filled in reads "LocalLogonOnly=1,8" and the last "MaxConnections=768". A percent sign meant
    // as text would have to be doubled.
    return Format(
        "; Configuration of the program, read at every start and never written by it.\n"
        "; It may hold passwords: keep it readable by its owner only.\n"
        "\n"
        "[Datastore]\n"
        "; Empty: the per-user data folder; \"*\": the program's folder.\n"
        "Location=\n"
        "\n"
        "[Database]\n"
        "; Bytes that must stay free on the database's disk; 0: no check.\n"
        "MinDiskFreeSpace=0\n"
        "\n"
        "[Hub]\n"
        "; Longest run of one command in milliseconds; 0: no limit. A command that works\n"
        "; through what its caller sent (an import of users, a header query) stops when it is\n"
        "; over; five minutes leave an import of many thousand users its time.\n"
        "RequestTimeout=300000\n"
        "\n"
        "[Subsystems]\n"
        "; What this program serves. A student's or teacher's workstation that works with a\n"
        "; server on another computer serves nothing (all three 0), names the server in\n"
        "; [Logon] and [Connection] below and keeps no key in [NetReceiver].\n"
        "Kernel=1\n"
        "LogonProxy=0\n"
        "Node=1\n"
        "\n"
        "[Kernel]\n"
        "DomainName=\n"
        "KeepModificationTimestampIfSupervisor=0\n"
        "; The supervisor and the node's account log on only through the program itself until\n"
        "; an administrator has given them passwords of their own.\n"
        "LocalLogonOnly=%lld,%lld\n"
        "\n"
        "[Node]\n"
        "NodeName=%s\n"
        "LogonName=%s\n"
        "; The node account's password chosen when the program was built (empty by default).\n"
        "Password=\n"
        "\n"
        "[KernelConnection]\n"
        "Address=*\n"
        "\n"
        "[Logon]\n"
        "; The server the program's windows log on to (\"*\": the one inside the program) and\n"
        "; the user the logon dialog proposes.\n"
        "; A workstation names the server's address and TCP port (KernelAddress=host:17310)\n"
        "; and, in [Connection], the server's public key (Key.N=..., Key.E=...). The server's\n"
        "; setup (\"-setup\") prints the workstation's setup that writes them\n"
        "; (\"-setup -workstation=host:17310 -key=N,E\") and the lines themselves.\n"
        "KernelAddress=*\n"
        "GroupName=%s\n"
        "UserName=%s\n"
        "\n"
        "[NetReceiver]\n"
        "; The TCP port workstations connect to (\"-setup -port=N\" sets it). No key ships\n"
        "; with the program: the run command's setup (\"-setup\") adds the server's private\n"
        "; key (Key.P, Key.Q, Key.DP, Key.DQ, Key.C) here; it must never leave this file.\n"
        "Port=%d\n"
        "; Most connections at a time (0: no limit): well below the usual limit of 1024 open\n"
        "; files, which the database and the program's own work share (the receiver never\n"
        "; takes more than the limit of this process leaves room for).\n"
        "MaxConnections=%d\n"
        "; Largest request in bytes (320 MiB when empty: the largest test a file may hold)\n"
        "; of an account that stores objects (teachers, the supervisor); large requests held\n"
        "; at a time take at most four times as much (MaxRequestBuffer).\n"
        "MaxRequestSize=\n"
        "; Largest request of the other accounts, students among them (256 KiB when empty:\n"
        "; the largest answers several times over); 256 of them at a time at most\n"
        "; (MaxStudentRequestBuffer), four of one account whatever its connections.\n"
        "MaxStudentRequestSize=\n",
        (long long)kSupervisorUserSID, (long long)kNodeUserSID, kDefaultNodeName,
        NodeLogonName().c_str(), kAdministratorsGroupName, kSupervisorLastName,
        kDefaultNetReceiverPort, kDefaultMaxConnections);
}
