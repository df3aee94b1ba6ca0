/*
 * Tests the single-instance channel, in which a listener on a Unix socket passes each well-formed
 * request line to a handler and send_to_instance delivers one request to it. Received gathers the
 * handler's calls under a mutex so the test thread can read them. connect_raw and raw_exchange
 * bypass the sending side to feed the listener bytes the sender would itself refuse. The cases
 * cover delivery and socket permissions, refusal of malformed input, a peer that never writes,
 * replacing a stale file and removal on teardown, and waiting for a listener that starts late.
 */
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/instance_channel.h"
#include "support/temp_folder.h"
#include "utils/app/instance_requests.h"

using namespace lumecta;
using namespace std::chrono_literals;

namespace {

// Collects what a listener receives.
struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> requests;

    // The returned handler captures this, so the Received must outlive any listener holding it; it
    // may run on the listener's thread, hence the lock.
    platform::InstanceListener::Handler handler() {
        return [this](const std::string& request) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            arrived.notify_all();
        };
    }
    // Copies the list under the lock, so the caller never reads it while a handler call is still
    // appending.
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

// A connection to the socket at `path`, or -1.
int connect_raw(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf truncates a path longer than sun_path instead of writing past it.
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects to the socket at `path` and sends `bytes` as they are; answers the
// reply line, or "" when none comes.
std::string raw_exchange(const std::filesystem::path& path, const std::string& bytes) {
    int fd = connect_raw(path);
    if (fd < 0)
        return "";
    (void)!::write(fd, bytes.data(), bytes.size());
    ::shutdown(fd, SHUT_WR);
    // The write side was shut down above, so the listener sees end of input right after `bytes`;
    // the reply is then read one byte at a time up to the first newline, which is dropped, or
    // until the peer closes.
    std::string reply;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        reply += c;
    ::close(fd);
    return reply;
}

}  // namespace

TEST(InstanceChannel, a_request_reaches_the_running_copy_and_is_answered) {
    test::TempFolder folder;
    // The channel path is the lock path with ".sock" appended, e.g. locks/com.orvex.lumecta
    // becomes locks/com.orvex.lumecta.sock.
    auto address = platform::instance_channel_path(folder / "locks/com.orvex.lumecta");
    EXPECT_EQ(address, folder / "locks/com.orvex.lumecta.sock");
    // The locks folder is made before listening, since the temporary folder starts empty.
    std::filesystem::create_directories(address.parent_path());
    Received received;
    auto listener = platform::listen_for_instances(address, received.handler());
    ASSERT_TRUE(listener) << listener.error();

    ASSERT_TRUE(platform::send_to_instance(address, "capture"));
    ASSERT_TRUE(platform::send_to_instance(address, "show-main"));
    // Both requests are already recorded, in order, once each send has returned, so the test reads
    // them without waiting.
    EXPECT_EQ(received.snapshot(), (std::vector<std::string>{"capture", "show-main"}));

    // Only the user itself may connect.
    struct stat info{};
    ASSERT_EQ(::stat(address.c_str(), &info), 0);
    // 0600 means read and write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(InstanceChannel, refuses_malformed_requests_without_calling_the_handler) {
    test::TempFolder folder;
    auto address = folder / "channel.sock";
    Received received;
    auto listener = platform::listen_for_instances(address, received.handler());
    ASSERT_TRUE(listener) << listener.error();

    // Each case breaks the request format: an upper-case letter, a space, an empty line, no
    // closing newline, path characters, and a request past 64 bytes.
    const char* refused[] = {"Capture\n", "capture now\n", "\n", "capture", "../etc\n",
                             "a-very-long-request-that-goes-on-and-on-past-the-sixty-four-byte-limit\n"};
    for (const char* bytes : refused)
        EXPECT_EQ(raw_exchange(address, bytes), "refused") << bytes;
    EXPECT_TRUE(received.snapshot().empty());
    // The sending side refuses them too, before connecting.
    EXPECT_FALSE(platform::send_to_instance(address, "Capture"));
}

TEST(InstanceChannel, a_silent_peer_does_not_hold_the_listener) {
    test::TempFolder folder;
    auto address = folder / "channel.sock";
    Received received;
    auto listener = platform::listen_for_instances(address, received.handler());
    ASSERT_TRUE(listener) << listener.error();

    // This connection stays open and silent while the next request is sent, so the listener must
    // serve the second peer without first waiting on this one.
    int silent = connect_raw(address);
    ASSERT_GE(silent, 0);
    auto sent = platform::send_to_instance(address, "show-quick");
    ::close(silent);
    EXPECT_TRUE(sent) << sent.error();
    EXPECT_EQ(received.snapshot(), std::vector<std::string>{"show-quick"});
}

TEST(InstanceChannel, replaces_a_stale_address_and_removes_only_its_own) {
    test::TempFolder folder;
    auto address = folder / "channel.sock";
    // A plain file already sits at the address, and the listener must replace it with its own
    // socket.
    std::ofstream(address) << "left by a run that crashed";
    Received received;
    {
        auto listener = platform::listen_for_instances(address, received.handler());
        ASSERT_TRUE(listener) << listener.error();
        ASSERT_TRUE(platform::send_to_instance(address, "capture"));
    }
    // Leaving the scope destroyed the listener, which removed its socket file.
    EXPECT_FALSE(std::filesystem::exists(address));

    // A listener whose address was taken over by a later run leaves that run's address alone.
    auto first = platform::listen_for_instances(address, received.handler());
    ASSERT_TRUE(first);
    auto second = platform::listen_for_instances(address, received.handler());
    ASSERT_TRUE(second);
    // Destroying the first listener must not delete the socket the second now owns; the send below
    // shows the second still answers.
    first->reset();
    EXPECT_TRUE(std::filesystem::exists(address));
    EXPECT_TRUE(platform::send_to_instance(address, "show-main"));
}

TEST(InstanceChannel, a_request_waits_for_a_copy_that_is_still_starting_then_gives_up) {
    test::TempFolder folder;
    auto address = folder / "channel.sock";
    Received received;
    std::unique_ptr<platform::InstanceListener> late;
    // The listener appears about 300 ms after sending starts; the 5 s allowance lets the sender
    // wait for it instead of failing at once.
    std::thread starting([&] {
        std::this_thread::sleep_for(300ms);
        late = platform::listen_for_instances(address, received.handler()).value();
    });
    auto sent = platform::send_to_instance(address, "capture", 5s);
    starting.join();
    EXPECT_TRUE(sent) << sent.error();
    late.reset();

    auto start = std::chrono::steady_clock::now();
    // With no listener left, a 200 ms allowance must fail with an error naming no running copy,
    // and well within 3 s, so the sender stops near its deadline.
    auto lost = platform::send_to_instance(address, "capture", 200ms);
    EXPECT_FALSE(lost);
    EXPECT_NE(lost.error().find("no running copy"), std::string::npos) << lost.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(InstanceRequests, flags_become_requests_with_the_capture_last) {
    // With all three flags set, the capture request comes last, after show-main and show-quick.
    EXPECT_TRUE(app::instance_requests(false, false, false).empty());
    EXPECT_EQ(app::instance_requests(true, true, true),
              (std::vector<std::string>{"show-main", "show-quick", "capture"}));
    // A bare second start sends nothing and ends silently with code 0, even when
    // nobody listens.
    test::TempFolder folder;
    // An empty request list returns 0 even though nothing listens in the fresh folder.
    EXPECT_EQ(app::forward_to_running_instance(folder.path(), {}), 0);
}
