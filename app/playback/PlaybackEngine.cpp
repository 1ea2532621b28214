/*
 * Defines the engine interface's constructor and destructor, which add no behaviour.
 */
#include "playback/PlaybackEngine.h"

namespace lumivesta {

PlaybackEngine::PlaybackEngine(QObject *parent) : QObject(parent) {}

PlaybackEngine::~PlaybackEngine() = default;

} // namespace lumivesta
