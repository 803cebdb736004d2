// Set-ups that don't work, and what `doctor` says about each.
#include <algorithm>

#include "tests/kelvaroctl/ctl_fixture.h"

namespace {

using nlohmann::json;

const char* const kArcEndpoint = "http://localhost:40342/metadata/identity/oauth2/token";
const json kSilence = {{"action", "delay"}, {"delayMs", 60000}};

// On Windows only the rows that try what is Windows' own: sockets, TLS, the child process, data protection.
constexpr const char* kOnWindows[] = {"another machine", "firewall",       "vaultsim stranger",
                                      "wrong secret",    "isn't an Azure", "log: KVC"};

class DoctorTest : public CtlTest {
  protected:
    void SetUp() override
    {
        RestoreEnvironment();
        Start();
        sim.AddKey(Simulator::kVault, {{"name", "key"}, {"kty", "EC"}, {"crv", "P-256"}});
    }

    void TearDown() override { RestoreEnvironment(); }
    static void SetVariable(const std::string& name, const std::string& value)
    {
        SetEnvironmentVariableW(Wide(name).c_str(), value.empty() ? nullptr : Wide(value).c_str());
    }
    void RestoreEnvironment() const
    {
        for (const char* name : {"http_proxy", "https_proxy", "IDENTITY_ENDPOINT"})
            SetVariable(name, "");
        SetVariable("KELVARO_CONNECT_TO", connectTo_);
    }

    // The set-up that works, but for the vault's keys.
    void Start()
    {
        root.RemoveKey(HKEY_LOCAL_MACHINE);
        CtlTest::SetUp();
        root.SetNumber(HKEY_LOCAL_MACHINE, "LoggingLevel", 1);
        root.SetText(HKEY_LOCAL_MACHINE, "LogfilePath", root.logDirectory());
    }
    void Set(const std::string& name, const std::string& value) { root.SetText(HKEY_LOCAL_MACHINE, name, value); }
    void Put(const std::string& path, const json& body) { sim.Control("PUT", path, body); }
    // A fault of all requests whose path has this part.
    void Fault(const std::string& path, json fault)
    {
        fault["path"] = path;
        fault["times"] = -1;
        if (!fault.contains("action"))
            fault["action"] = "status";
        sim.Fault(fault);
    }

    Ran Doctor(std::vector<std::string> arguments)
    {
        // A busy machine must not fail a check.
        if (std::find(arguments.begin(), arguments.end(), "--timeout") == arguments.end())
            arguments.insert(arguments.begin(), {"--timeout", "60"});
        arguments.insert(arguments.begin(), "doctor");
        const Ran ran = RunProgram(KELVAROCTL_PATH, WithModule(arguments), "");
        // Neither the secret nor a token, which is Base64 of JSON, ever shows.
        for (const char* secret : {Simulator::kClientSecret, "eyJ"})
            EXPECT_EQ(std::string::npos, (ran.out + ran.err).find(secret)) << ran.out;
        return ran;
    }

    // The first check with this state; null if there is none. Windows' runtime here has no router to register with.
    static json First(const json& report, const std::string& state)
    {
        for (const json& check : report["checks"]) {
            if (check["state"] == state && check["id"] != "registration")
                return check;
        }
        return nullptr;
    }

    static std::string Variable(const WCHAR* name)
    {
        WCHAR value[1000] = {};
        GetEnvironmentVariableW(name, value, 1000);
        return Narrow(value);
    }

    const std::string connectTo_ = Variable(TEXT("KELVARO_CONNECT_TO"));
    const bool onWindows_ = connectTo_.empty();  // where nothing is redirected
};

TEST_F(DoctorTest, NothingIsWrong)
{
    const json report = json::parse(Doctor({"--json"}).out);
    EXPECT_EQ(26u, report["checks"].size());
    EXPECT_EQ(nullptr, First(report, "fail"));
    EXPECT_EQ(nullptr, First(report, "warn"));
    EXPECT_NE(std::string::npos, First(report, "ok")["found"].get<std::string>().find("version 1.0"));
    EXPECT_EQ(nullptr, First(json::parse(Doctor({"--json", "--user"}).out), "fail"));
    // A machine that the Arc agent connects.
    root.SetNumber(HKEY_LOCAL_MACHINE, "AuthenticationType", 1);
    SetVariable("IDENTITY_ENDPOINT", kArcEndpoint);
    const Ran text = Doctor({});
    EXPECT_NE(std::string::npos, text.out.find("ES256 with 'key', verified on this machine\n")) << text.out;
    EXPECT_NE(std::string::npos, text.out.find(" 0 to look at, ")) << text.out;
}

// A third of the rows each, which CTest runs side by side.
class DoctorFaultTest : public DoctorTest, public testing::WithParamInterface<size_t> {};

TEST_P(DoctorFaultTest, HasItsCheckItsCauseAndItsExitStatus)
{
    using Arrange = std::function<void()>;
    const auto set = [this](const char* name, const char* value) -> Arrange { return [=] { Set(name, value); }; };
    const auto put = [this](const char* path, const json& body) -> Arrange { return [=] { Put(path, body); }; };
    const auto fault = [this](const char* path, const json& what) -> Arrange { return [=] { Fault(path, what); }; };
    const auto deny = [&](const char* path, const char* code) { return fault(path, {{"inner", code}}); };
    const auto certificate = [&](const char* mode) { return put("/certificate", {{"mode", mode}}); };
    // The sign-in method and a step after it.
    const auto method = [this](DWORD number, const Arrange& more) -> Arrange {
        return [=] {
            root.SetNumber(HKEY_LOCAL_MACHINE, "AuthenticationType", number);
            more();
        };
    };
    const auto key = [this](json more) -> Arrange {
        more["name"] = "other";
        return [=] { sim.AddKey(Simulator::kVault, more); };
    };
    const Arrange damage = [this] {
        Set("ClientSecret", "");
        Set("ClientDPAPISecret", "bm90IHNlYWxlZA==");
    };
    const Arrange withCertificates = [this] {
        root.SetNumber(HKEY_LOCAL_MACHINE, "CertificatesOrKeys", 0);
        Fault("/certificates?", {{"inner", "ForbiddenByPolicy"}});
    };
    const auto environment = [](const char* name, const std::string& value) -> Arrange {
        return [=] { SetVariable(name, value); };
    };
    const auto arc = [&](const Arrange& more) {
        return method(1, [=] {
            SetVariable("IDENTITY_ENDPOINT", kArcEndpoint);
            more();
        });
    };
    // A certificate of the key in the machine's store, and then something that happens to the key.
    const auto bound = [this](int64_t notAfter, const Arrange& more) -> Arrange {
        return [=] {
            const json spec = {
                {"key", "key"}, {"subject", "CN=web"}, {"notBefore", 1577836800}, {"notAfter", notAfter}};
            const json issued = sim.Control("POST", std::string("/vaults/") + Simulator::kVault + "/issue", spec);
            WriteFile("web.pem", issued["pem"].get<std::string>());
            Out({"certs", "install", File("web.pem"), "--key", "key"});
            more();
        };
    };
    const Arrange emptyVault = put("/vaults/contoso-keys", {{"tier", "premium"}});
    const Arrange anotherKey = [&] {
        emptyVault();
        AddKey("key", "P-256");
    };
    const Arrange userWithoutTenant = [this] { root.SetText(HKEY_CURRENT_USER, "TenantId", ""); };
    // A name with a label of over 63 characters is refused without a question to the network.
    const std::string nowhere =
        "contoso-keys.vault.azure.net:443:" + std::string(64, 'a') + ".invalid:443 " + connectTo_;
    const std::string proxy = "http://user:s3cret~Value.For-Tests@127.0.0.1:1";
    // The simulator's listener of plain HTTP takes a proxy's requests.
    const auto refusing = [this](DWORD status) -> Arrange {
        return [=] {
            const size_t http = connectTo_.find(":80:") + 4;
            SetVariable("https_proxy", "http://" + connectTo_.substr(http, connectTo_.find(' ', http) - http));
            Fault("login.microsoftonline.com:443", {{"status", status}});
        };
    };
    const std::string noFile = "WWW-Authenticate: Basic realm=" + File("none.key");
    const std::string missing = root.logDirectory() + "/none";
    const std::string tenant = "99999999-2222-3333-4444-555555555555";
    const std::string challenge = "WWW-Authenticate: Bearer authorization=\"https://login.windows.net/" + tenant + "\"";
    const json page = {{"action", "nojson"}};
    const json moduleOnly = {{"skip", 1}, {"status", 403}};
    const std::vector<std::string> other = {"--key", "other"};
    const struct {
        const char* check;
        std::string says;  // part of the cause or the fix
        int exit;
        Arrange arrange;
        const char* code = "";  // the service's
        std::vector<std::string> arguments = {};
    } rows[] = {
        {"settings", "not set: TenantId", 3, set("TenantId", "")},
        {"settings", "letters, digits", 3, set("KeyVault", "https://x.vault.azure.net")},
        {"settings", "is ignored", 3, set("CertificatesOrKeys", "1")},
        {"settings", "kelvaroctl --user config set", 3, userWithoutTenant, "", {"--user"}},
        {"settings", "unknown in the machine's settings: TenantID2", 3, set("TenantID2", "x"), "", {"--strict"}},
        {"secret", "another machine", 3, damage},
        {"log", "folder", 3, set("LogfilePath", missing.c_str())},
        {"proxy", "can't be reached", 6, environment("https_proxy", proxy)},
        {"proxy", "sees this machine's token", 6, method(3, environment("http_proxy", proxy)), "", {"--strict"}},
        {"proxy", "(407)", 6, refusing(407)},
        {"proxy", "allow it", 6, refusing(403)},
        {"dns.vault", "spelt right", 6, environment("KELVARO_CONNECT_TO", nowhere)},
        {"tcp.signin", "firewall", 6, put("/listener", {{"name", "tls"}, {"mode", "down"}})},
        {"tls.signin", "doesn't answer", 6, fault("/common", kSilence), "", {"--timeout", "1"}},
        {"tls.signin", "issuer: CN=vaultsim stranger", 6, certificate("unknown-root")},
        {"tls.signin", "has expired", 6, certificate("expired")},
        {"tls.signin", "machine's clock", 6, certificate("not-yet-valid")},
        {"tls.signin", "another name", 6, certificate("wrong-host")},
        {"signin.client", "no such tenant", 4, set("TenantId", "nowhere"), "90002"},
        {"signin.client", "no such application", 4, set("ClientId", "nobody"), "700016"},
        {"signin.client", "wrong secret", 4, set("ClientSecret", "wrong"), "7000215"},
        {"signin.client", "expired secret", 4, put("/secret", {{"expired", true}}), "7000222"},
        {"signin.client", "proxy", 4, fault("/oauth2/token", page)},
        {"signin.identity", "isn't an Azure machine", 4,
         method(1, put("/listener", {{"name", "http"}, {"mode", "down"}}))},
        {"signin.identity", "no such identity", 4, method(1, set("ClientId", "nobody")), "invalid_request"},
        {"signin.identity", "no such identity", 4, method(3, set("ClientId", "nobody")), "invalid_request"},
        {"signin.identity", "start the agent", 4, arc(put("/listener", {{"name", "arc"}, {"mode", "down"}}))},
        {"signin.identity", "Hybrid agent", 4, arc(fault("/metadata", {{"status", 401}, {"headers", {noFile}}}))},
        {"clock", "expired", 6, put("/clock", {{"offsetSeconds", 3600}})},
        {"clock", "clock is wrong", 6, put("/clock", {{"offsetSeconds", -120}}), "", {"--strict"}},
        {"vault", "no such vault", 6, set("KeyVault", "contoso-keyz")},
        {"vault", "proxy", 6, fault("/keys", page)},
        {"vault", "directory " + tenant, 6, fault("/keys", {{"status", 401}, {"headers", {challenge}}}),
         "Unauthorized"},
        {"vault", "network-rule add", 6, deny("/keys", "ForbiddenByFirewall"), "ForbiddenByFirewall"},
        {"vault", "throttled", 6, fault("/keys", {{"status", 429}}), "Throttled"},
        {"right.keys.list", "az role assignment", 6, deny("/keys?", "ForbiddenByRbac"), "ForbiddenByRbac"},
        {"right.keys.get", "--key-permissions get", 6, deny("/keys/", "ForbiddenByPolicy"), "ForbiddenByPolicy"},
        {"right.keys.sign", "may not sign", 6, deny("/sign", "ForbiddenByRbac"), "ForbiddenByRbac"},
        {"right.certificates.list", "permissions list", 6, withCertificates, "ForbiddenByPolicy", {"--strict"}},
        {"key", "no such key", 5, [] {}, "", {"--key", "Contoso CA"}},
        {"key", "disabled", 6, key({{"enabled", false}}), "", other},
        {"key", "expired", 6, key({{"exp", 1000000000}}), "", other},
        {"key", "to sign", 6, key({{"key_ops", {"encrypt"}}}), "", other},
        {"sign", "log: KVCCryptoOp", 6, fault("/sign", moduleOnly)},
        // These stay in the store for the rows that follow.
        {"certificates", "CN=web: expired", 3, bound(1580515200, [] {}), "", {"--strict"}},
        {"certificates", "its key isn't in the vault", 3, bound(4102444800, emptyVault), "", {"--strict"}},
        {"certificates", "the vault's key is another", 3, bound(4102444800, anotherKey), "", {"--strict"}},
    };
    for (size_t at = GetParam() * std::size(rows) / 3; at < (GetParam() + 1) * std::size(rows) / 3; ++at) {
        const auto& row = rows[at];
        const auto fits = [&row](const char* words) { return row.says.find(words) != std::string::npos; };
        if (onWindows_ && std::none_of(std::begin(kOnWindows), std::end(kOnWindows), fits))
            continue;
        SCOPED_TRACE(std::string(row.check) + ": " + row.says);
        SetUp();
        row.arrange();
        std::vector<std::string> arguments = {"--json"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const Ran ran = Doctor(arguments);
        const json report = json::parse(ran.out, nullptr, false);
        const json found = First(report, arguments.back() == "--strict" ? "warn" : "fail");
        ASSERT_TRUE(found.is_object()) << ran.out << ran.err;
        EXPECT_EQ(onWindows_ ? 3 : row.exit, ran.exit) << ran.err;
        EXPECT_EQ(false, report["ok"]);
        EXPECT_EQ(row.check, found["id"]) << found;
        EXPECT_NE(std::string::npos, (found.value("cause", "") + found.value("fix", "")).find(row.says)) << found;
        EXPECT_EQ(row.code, found.contains("service") ? found["service"]["code"].get<std::string>() : "") << found;
    }
}

INSTANTIATE_TEST_SUITE_P(Thirds, DoctorFaultTest, testing::Range<size_t>(0, 3));

TEST_F(DoctorTest, AModuleThatCannotBeLoaded)
{
    const Ran ran = RunProgram(KELVAROCTL_PATH, {"--module", File("none"), "--json", "doctor"}, "");
    EXPECT_EQ(3, ran.exit);
    const json report = json::parse(ran.out);
    EXPECT_EQ("module", First(report, "fail")["id"]);
    EXPECT_NE(std::string::npos, First(report, "fail")["cause"].get<std::string>().find(File("none")));
    // The services are asked all the same.
    EXPECT_EQ("ok", report["checks"][15]["state"]) << report["checks"][15];
}

TEST_F(DoctorTest, WritingTellsWhatItLeftBehind)
{
    for (const bool plainKeys : {true, false}) {
        // Windows' runtime here can't sign certificate requests.
        if (onWindows_ && !plainKeys)
            continue;
        SetUp();
        root.SetNumber(HKEY_LOCAL_MACHINE, "CertificatesOrKeys", plainKeys ? 1 : 0);
        EXPECT_EQ("ok", json::parse(Doctor({"--write", "--json"}).out)["checks"].back()["state"]);
        sim.Fault({{"path", "/deleted"}, {"method", "DELETE"}, {"times", -1}, {"action", "status"}, {"status", 403}});
        const json left = json::parse(Doctor({"--write", "--json"}).out)["checks"].back();
        EXPECT_EQ("warn", left["state"]) << left;
        EXPECT_NE(std::string::npos, left["found"].get<std::string>().find("left behind: the deleted doctor-")) << left;
        Fault("/create", {{"inner", "ForbiddenByPolicy"}});
        const json refused = json::parse(Doctor({"--write", "--json"}).out)["checks"].back();
        EXPECT_EQ("nothing was left behind", refused["found"]) << refused;
    }
}

}  // namespace
