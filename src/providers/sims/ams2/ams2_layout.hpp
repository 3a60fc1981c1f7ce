#pragma once
// Where the game's shared-memory block (layout version 14) keeps the values we read. Byte
// offsets from the start of the block, little-endian.
#include <cstddef>
#include <cstdint>

namespace kv::ams2::layout {

inline constexpr const char* kShmName = "/$pcars2$";  // the game's mapping "$pcars2$"
inline constexpr size_t kBlockSize = 19456;
inline constexpr uint32_t kVersion = 14;
inline constexpr uint32_t kParticipants = 64;
inline constexpr size_t kParticipantStart = 28;
inline constexpr size_t kParticipantSize = 100;
inline constexpr size_t kTextSize = 64;

inline constexpr size_t kVersionAt = 0;
inline constexpr size_t kBuildVersion = 4;
inline constexpr size_t kGameState = 8;
inline constexpr size_t kSessionState = 12;
inline constexpr size_t kRaceState = 16;
inline constexpr size_t kViewedParticipant = 20;

// Within the viewed participant's entry.
inline constexpr size_t kPosX = 68, kPosY = 72, kPosZ = 76;
inline constexpr size_t kLapDistance = 80;
inline constexpr size_t kCurrentLap = 92;  // +96 is the current sector

inline constexpr size_t kThrottle = 6428, kBrake = 6432, kSteering = 6436;
inline constexpr size_t kCarName = 6444, kTrackLocation = 6576, kTrackVariation = 6640;
inline constexpr size_t kTrackLength = 6704;
inline constexpr size_t kLapInvalidated = 6712;
inline constexpr size_t kLastLapTime = 6720, kCurrentTime = 6724;
inline constexpr size_t kSpeed = 6848;  // 6844 is the fuel capacity
inline constexpr size_t kRpm = 6852;
inline constexpr size_t kGearCandidates[3] = {6872, 6876, 6880};
inline constexpr size_t kLocalAccel = 6956;  // x, y, z
inline constexpr size_t kWorldAccel = 6968;  // x, y, z
inline constexpr size_t kTyreTemps = 7072;   // lf, rf, lr, rr; 7068 is the last tyre slip speed
inline constexpr size_t kSequence = 7320;

// Every value above lies before this offset: the loops copy only this much of the block.
inline constexpr size_t kFieldsEnd = kSequence + 4;
static_assert(kFieldsEnd <= kBlockSize && kParticipantStart + kParticipantSize * kParticipants <= kFieldsEnd);

}  // namespace kv::ams2::layout
