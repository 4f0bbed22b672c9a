// A private mosquitto for the gateway's integration tests: a folder of the test's own, test
// certificates made by openssl, and a broker from a configuration text on free loopback ports,
// stopped by its process id.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gateway/tests/loopback.h"
#include "host/tests/integration/process.h"

namespace gwtest {

// A folder named after the running test, empty at the start and removed at the end.
class TestFolder {
  public:
    TestFolder()
        : m_path(testing::TempDir() + "korvel-gw-" + std::to_string(::getpid()) + "-" +
                 testing::UnitTest::GetInstance()->current_test_info()->name()) {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TestFolder() { std::filesystem::remove_all(m_path); }
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    std::string Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name)) << text;
        return Path(name);
    }

  private:
    std::string m_path;
};

// /bin/sh -c `command`; throws with its error output when it fails.
inline void RunShell(const std::string& command) {
    hosttest::Result result = hosttest::Run("/bin/sh", {"-c", command}, std::chrono::seconds(60));
    if (result.exitCode != 0) throw std::runtime_error(command + ": " + result.err);
}

// A certificate authority, NAME.crt and NAME.key in the folder, that signs keys of its own.
class TestCa {
  public:
    TestCa(const TestFolder& folder, std::string name) : m_folder(folder), m_name(std::move(name)) {
        RunShell("cd " + folder.Path("") + " && openssl req -x509 " + kNewKey + " -keyout " +
                 m_name + ".key -out " + m_name + ".crt -days 2 -subj /CN=" + m_name +
                 " 2>/dev/null");
    }
    std::string Cert() const { return m_folder.Path(m_name + ".crt"); }

    // NAME.key and NAME.crt for the subject CN=`commonName`, signed by this CA; `altName`
    // ("IP:127.0.0.1") for a server, none for a client.
    void Issue(const std::string& name, const std::string& commonName,
               const std::string& altName = "") const {
        std::string extension;
        if (!altName.empty()) {
            extension = " -extfile " + name + ".ext";
            RunShell("printf 'subjectAltName=" + altName + "' > " + m_folder.Path(name + ".ext"));
        }
        RunShell("cd " + m_folder.Path("") + " && openssl req " + kNewKey + " -keyout " + name +
                 ".key -out " + name + ".csr -subj /CN=" + commonName +
                 " 2>/dev/null && openssl x509 -req -in " + name + ".csr -CA " + m_name +
                 ".crt -CAkey " + m_name + ".key -CAcreateserial -out " + name + ".crt -days 2" +
                 extension + " 2>/dev/null");
    }

  private:
    static constexpr const char* kNewKey =
        "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const TestFolder& m_folder;
    std::string m_name;
};

// mosquitto on `config` (listeners on the `ports` it names), running once every port accepts.
class Mosquitto {
  public:
    Mosquitto(const TestFolder& folder, std::string config, std::vector<int> ports) {
        // Run as root, mosquitto drops to its own user, which cannot read the test's files.
        if (::getuid() == 0) config = "user root\n" + config;
        std::string file = folder.Write("mosquitto.conf", config);
        m_process = std::make_unique<hosttest::Process>(Which("mosquitto"),
                                                        std::vector<std::string>{"-c", file});
        for (int port : ports) {
            for (int i = 0; i < 400 && !Accepts(port); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            if (!Accepts(port)) {
                m_process->Wait(std::chrono::seconds(1));
                throw std::runtime_error("mosquitto did not listen on " + std::to_string(port) +
                                         ": " + m_process->Stderr() + m_process->Stdout());
            }
        }
    }
    ~Mosquitto() {
        m_process->Signal(SIGTERM);
        m_process->Wait(std::chrono::seconds(10));
    }
    Mosquitto(const Mosquitto&) = delete;
    Mosquitto& operator=(const Mosquitto&) = delete;

  private:
    std::unique_ptr<hosttest::Process> m_process;
};

}  // namespace gwtest
