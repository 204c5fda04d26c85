#include "result/game.hpp"

namespace romaudit {

// Placeholder until matching lands.
GameResult::GameResult(const Game&) {}
void GameResult::record_match(const FileEntry&, const Rom&) {}

}  // namespace romaudit
