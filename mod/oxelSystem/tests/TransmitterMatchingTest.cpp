/*
 * Checks how a server address selects a transmitter class and how the chosen transmitter receives
 * its settings. Each test fills its own TClassRegistry, except the configuration test, which needs
 * the process-wide one. ClassOf then asks CreateMatching for a transmitter and reduces the outcome
 * to text, either the class name or the error message. The C++ classes must have gone through
 * RegisterTransmitterClass first, which the suite does once for all tests.
 */
#include <gtest/gtest.h>

#include "mod/oxelSystem/tests/TestTransmitters.h"
#include "mod/oxelSystem/tests/TestUtil.h"

namespace {

// Stand-ins for the two transmitters of the system: the in-process one ("*") and the network
// client (numeric IPv4 address and port).
class TTestLocalTransmitter : public TScriptedTransmitter {
    OX_CLASS(TTestLocalTransmitter, TScriptedTransmitter);

public:
    using TScriptedTransmitter::TScriptedTransmitter;
    // Only the exact in-process address matches, so "**" or an empty string is refused.
    static bool SupportsServerAddress(const std::string& address)
    {
        return address == kInProcessServerAddress;
    }
};

class TTestNetTransmitter : public TScriptedTransmitter {
    OX_CLASS(TTestNetTransmitter, TScriptedTransmitter);

public:
    using TScriptedTransmitter::TScriptedTransmitter;
    static bool SupportsServerAddress(const std::string& address)
    {
        // Both outputs are discarded here; only whether the address parses decides the match.
        uint32_t host;
        uint16_t port;
        return TryParseNetServerAddress(address, host, port);
    }
};

// Accepts everything; registered after the others to show that the first match wins.
class TTestGreedyTransmitter : public TScriptedTransmitter {
    OX_CLASS(TTestGreedyTransmitter, TScriptedTransmitter);

public:
    using TScriptedTransmitter::TScriptedTransmitter;
    static bool SupportsServerAddress(const std::string&) { return true; }
};

// Listed under the category without being a transmitter.
class TTestImpostor : public TObject {
    OX_CLASS(TTestImpostor, TObject);
};

// The section name puts a class into the transmitter category, which is where the search by
// address looks for candidates.
const char kTransmitterInfo[] = "[catTransmitter]\nTitle=test\n";

// The size leaves out the terminating zero of the array, so the resource ends with its last line
// break.
#define OX_TEST_RESOURCE(name)                                                                     \
    TResourceEntry                                                                                 \
    {                                                                                              \
        kClassInfoResource, name, reinterpret_cast<const unsigned char*>(kTransmitterInfo),        \
            sizeof kTransmitterInfo - 1                                                            \
    }

// Resource names omit the leading T of the C++ class. Error messages use this shorter form too,
// while ClassName() returns the full one.
const TResourceEntry kTransmitterEntries[] = {
    OX_TEST_RESOURCE("TestLocalTransmitter"),
    OX_TEST_RESOURCE("TestNetTransmitter"),
    OX_TEST_RESOURCE("TestGreedyTransmitter"),
    OX_TEST_RESOURCE("TestImpostor"),
};
const TModuleResources kResources{"transmitter-tests", kTransmitterEntries,
                                  std::size(kTransmitterEntries)};

// A registry holding the given classes, in order.
template <class... T>
std::unique_ptr<TClassRegistry> RegistryOf()
{
    // The fold over the comma operator registers from left to right, so the template argument
    // order becomes the search order. An empty argument list leaves the registry empty.
    auto registry = std::make_unique<TClassRegistry>();
    (registry->RegisterClass(T::StaticClass(), kResources), ...);
    return registry;
}

class TransmitterMatching : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // TTestImpostor is absent because it does not derive from TTransmitter and has no address
        // check to offer.
        RegisterTransmitterClass<TTestLocalTransmitter>();
        RegisterTransmitterClass<TTestNetTransmitter>();
        RegisterTransmitterClass<TTestGreedyTransmitter>();
    }

    // Returning the error text in place of a class name lets one table hold accepted and refused
    // addresses alike.
    static std::string ClassOf(TClassRegistry& registry, const std::string& address)
    {
        try {
            return TTransmitter::CreateMatching(registry, address, {}, "", "", true)->ClassName();
        } catch (const Exception& e) {
            return e.Message();
        }
    }
};

}  // namespace

TEST_F(TransmitterMatching, AddressChoosesTheClass)
{
    auto registry = RegistryOf<TTestLocalTransmitter, TTestNetTransmitter>();
    struct Case {
        std::string address;
        std::string result;
    };
    const Case cases[] = {
        {"*", "TTestLocalTransmitter"},
        {"127.0.0.1:5000", "TTestNetTransmitter"},
        {"10.0.0.1:65535", "TTestNetTransmitter"},
        {"10.0.0.1:1", "TTestNetTransmitter"},
        // Host names are not resolved; the port must be 1..65535.
        {"localhost:5000", "Incorrect server address: \"localhost:5000\"."},
        {"127.0.0.1", "Incorrect server address: \"127.0.0.1\"."},
        {"127.0.0.1:", "Incorrect server address: \"127.0.0.1:\"."},
        {"127.0.0.1:0", "Incorrect server address: \"127.0.0.1:0\"."},
        {"127.0.0.1:65536", "Incorrect server address: \"127.0.0.1:65536\"."},
        {"256.0.0.1:80", "Incorrect server address: \"256.0.0.1:80\"."},
        {"1.2.3:80", "Incorrect server address: \"1.2.3:80\"."},
        {" 1.2.3.4:80", "Incorrect server address: \" 1.2.3.4:80\"."},
        {"1.2.3.4:80:90", "Incorrect server address: \"1.2.3.4:80:90\"."},
        {"", "Incorrect server address: \"\"."},
        {"**", "Incorrect server address: \"**\"."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassOf(*registry, c.address), c.result) << c.address;
}

TEST_F(TransmitterMatching, NetAddressParts)
{
    uint32_t host = 0;
    uint16_t port = 0;
    ASSERT_TRUE(TryParseNetServerAddress("192.168.1.20:5000", host, port));
    // 192, 168, 1 and 20 are C0, A8, 01 and 14 in hexadecimal; with the first octet lowest they
    // read 1401A8C0.
    EXPECT_EQ(host, 0x1401A8C0u);  // first octet in the lowest byte
    EXPECT_EQ(port, 5000);
}

TEST_F(TransmitterMatching, InProcessAddressNeedsTheInProcessClass)
{
    auto registry = RegistryOf<TTestNetTransmitter>();
    // The network class cannot parse "*", and there is no built-in fallback for it. The registry
    // without classes below gives the same kind of error, not a different one.
    EXPECT_EQ(ClassOf(*registry, "*"), "Incorrect server address: \"*\".");
    auto empty = RegistryOf<>();
    EXPECT_EQ(ClassOf(*empty, "127.0.0.1:80"), "Incorrect server address: \"127.0.0.1:80\".");
}

TEST_F(TransmitterMatching, FirstRegisteredMatchWins)
{
    auto localFirst = RegistryOf<TTestLocalTransmitter, TTestGreedyTransmitter>();
    EXPECT_EQ(ClassOf(*localFirst, "*"), "TTestLocalTransmitter");
    // The local class comes first but refuses this address, so the search goes on to the next
    // class. For "*" both accept and only the order decides.
    EXPECT_EQ(ClassOf(*localFirst, "anything"), "TTestGreedyTransmitter");
    auto greedyFirst = RegistryOf<TTestGreedyTransmitter, TTestLocalTransmitter>();
    EXPECT_EQ(ClassOf(*greedyFirst, "*"), "TTestGreedyTransmitter");
}

TEST_F(TransmitterMatching, ACategoryMemberThatIsNoTransmitterIsRefused)
{
    // The impostor is registered first so that the search meets it before the class that would
    // match. The error shows that it is not silently skipped in favour of the later one.
    auto registry = RegistryOf<TTestImpostor, TTestLocalTransmitter>();
    EXPECT_EQ(ClassOf(*registry, "*"), "Can't convert class \"TestImpostor\" to \"Transmitter\".");
}

TEST_F(TransmitterMatching, ClassIsLoadedThroughItsProvider)
{
    // Supplies the class only on request, as a module loaded on demand would. It needs the
    // registry pointer because providing a class means registering it there.
    struct Provider : TClassProvider {
        TClassRegistry* registry = nullptr;
        int calls = 0;
        void ProvideClass(const TClassDescriptor&) override
        {
            ++calls;
            registry->RegisterClass(TTestLocalTransmitter::StaticClass(), kResources);
        }
    } provider;
    TClassRegistry registry;
    provider.registry = &registry;
    // Only the descriptor is known at this point. The first creation has to call the provider; the
    // second finds the class already registered, so the count stays at 1.
    registry.RegisterDescriptor(LoadClassDescriptor("TestLocalTransmitter", kResources), &provider);
    EXPECT_EQ(ClassOf(registry, "*"), "TTestLocalTransmitter");
    EXPECT_EQ(ClassOf(registry, "*"), "TTestLocalTransmitter");
    EXPECT_EQ(provider.calls, 1);
}

TEST_F(TransmitterMatching, CreatedTransmitterKeepsItsSettings)
{
    auto registry = RegistryOf<TTestLocalTransmitter>();
    std::vector<std::string> params{"Key.N=ABC", "Key.E=3"};
    auto t = TTransmitter::CreateMatching(*registry, "*", params, "grp\\user", "пароль", false);
    params.clear();  // the transmitter keeps its own copy
    EXPECT_EQ(t->ServerAddress(), "*");
    EXPECT_EQ(t->Params(), (std::vector<std::string>{"Key.N=ABC", "Key.E=3"}));
    EXPECT_EQ(t->LogonName(), "grp\\user");
    EXPECT_EQ(t->Password(), "пароль");
    // The last argument was false and must come through unchanged. The timeout and the cancel
    // event are not creation arguments and start as zero and null.
    EXPECT_FALSE(t->Silent());
    EXPECT_EQ(t->Timeout(), 0);
    EXPECT_EQ(t->CancelEvent(), nullptr);
}

TEST_F(TransmitterMatching, ConfigMakesAnEqualSilentTransmitter)
{
    // The process-wide registry is the one a program's threads use.
    static const bool registered = [] {
        // Held in a static initialiser because the registry outlives the test: a repeated run in
        // the same process must not register the class again.
        ClassRegistry().RegisterClass(TTestLocalTransmitter::StaticClass(), kResources);
        return true;
    }();
    ASSERT_TRUE(registered);
    // This overload takes no registry and uses the process-wide one. "B=" checks that a parameter
    // with an empty value survives the round trip.
    auto shared = TTransmitter::CreateMatching("*", {"A=1", "B="}, "grp\\user", "пароль", false);
    std::unique_ptr<TFastMemoryStream> config = shared->GetConfig();
    EXPECT_EQ(config->Position(), 0);
    config->Seek(0, soEnd);  // read from its start whatever its position
    auto own = TTransmitter::CreateMatchingConfig(*config, true);
    EXPECT_EQ(own->ClassName(), "TTestLocalTransmitter");
    EXPECT_EQ(own->ServerAddress(), "*");
    EXPECT_EQ(own->Params(), (std::vector<std::string>{"A=1", "B="}));
    EXPECT_EQ(own->LogonName(), "grp\\user");
    EXPECT_EQ(own->Password(), "пароль");
    // Silence comes from the argument, not from the configuration: the source transmitter was
    // created with false.
    EXPECT_TRUE(own->Silent());

    // A truncated configuration is refused with a read error.
    const std::string bytes = config->ToString();
    // The password is written last. Its six Cyrillic letters take 12 bytes in UTF-8, so dropping 3
    // leaves the length field intact but only 9 bytes of text.
    TFastStringStream cut(bytes.substr(0, bytes.size() - 3));
    EXPECT_EQ(MessageOf([&] { TTransmitter::CreateMatchingConfig(cut, true); }),
              "Insufficient data: 12 byte(s) needed, 9 available.");
}
