#include "instance/instance.h"
#include "instance/macros.h"
#include "platform/shell_open.h"

#include <chrono>
#include <filesystem>
#include <utility>

namespace velquorin {

double nowSeconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

Instance::Instance(Host* hostIn)
    : host(hostIn),
      lastPresetName(1, '\x01'),  // differs from every real name, so the first tick sends it
      macrosText(kEmptyMacrosText),
      lastMacrosText(kEmptyMacrosText),
      clock(nowSeconds),
      shellOpen([](const std::string& target) { openWithShell(target); }) {
    aliveToken = std::make_shared<bool>(true);
    createUserFolders();
}

Instance::~Instance() {
    // A file-dialog callback that outlives the Instance checks its copy of the token.
    *aliveToken = false;
}

void Instance::createUserFolders() {
    // Errors are ignored: the folders are created again when they are used. Without a
    // user data folder both names are empty and nothing is created.
    for (const std::string& folder : {wavetablesFolder(), samplesFolder()}) {
        if (folder.empty()) continue;
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
}

void Instance::retire(std::shared_ptr<const void> object) {
    if (!object) return;
    retireList.push_back(RetireEntry{clock(), blocksCompleted.load(std::memory_order_acquire), std::move(object)});
}

void Instance::pruneRetired() {
    const double now = clock();
    const uint64_t blocks = blocksCompleted.load(std::memory_order_acquire);
    // Age alone is not enough: while the host stops calling blocks, the engine may still
    // hold the old pointer from the last block it rendered.
    std::erase_if(retireList, [&](const RetireEntry& e) {
        return now - e.time > kRetireSeconds && blocks - e.blocksAtRetire >= kRetireBlocks;
    });
}

}  // namespace velquorin
