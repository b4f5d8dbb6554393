// The kinds of write the kill tests cut short: each one the app or the server does, through the
// product's own code (preferences, the picture cache, the share picture, the bundle cache, the
// server's database, its target folder, its content uploads).
//
//   reliability::writeForever("prefs", dir);            // prints "ready", then "done G" after each write G = 1, 2, ...
//   reliability::checkAfterKill("prefs", dir, lastDone); // throws std::runtime_error saying what is wrong
//
// Every write G has contents of its own (generation, size and bytes differ), so a file that holds
// part of one write and part of another, or a cut one, is told apart from a whole one. The check
// starts the way the product starts (its folders, its caches' own clean-up, opening the stores)
// and accepts write G or G + 1 (the one under way when the kill came), whole, with nothing
// unfinished left in the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace reliability {

[[noreturn]] void writeForever(const std::string& kind, const std::filesystem::path& dir);
void checkAfterKill(const std::string& kind, const std::filesystem::path& dir, std::uint64_t lastDone);

}  // namespace reliability
