#pragma once
// The upload of one bundle by the upload worker, and the helpers only that flow uses.
#include "shell/app.hpp"
#include "sync_types/session_bundle.hpp"

namespace kv {

class UploadLimit;

// Uploads one bundle and records the outcome everywhere it is seen; never fails.
rt::Task<void> process_bundle(shell::App& app, SessionBundle bundle);
// The same, the upload's time limit kept by `limit`, which the uploads of one worker share.
rt::Task<void> process_bundle(shell::App& app, SessionBundle bundle, UploadLimit& limit);
// The bundle with its files found where they lie now (a moved or renamed file).
SessionBundle resolve_bundle_files(const SessionBundle& bundle);
// The reason kept with a bundle set aside for its shape ("Par ACC incompleto (...)", ...); the
// dispatcher and the upload flow give the same.
const char* shape_fault_reason(BundleShapeFault fault);

}  // namespace kv
