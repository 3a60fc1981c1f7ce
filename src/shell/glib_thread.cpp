/*
 * Runs a GLib main loop on a thread of its own with its own context, and feeds that thread work as
 * one-shot idle sources. The constructor returns only after the thread has pushed the context as
 * its thread-default. The destructor queues the quit like any other posted work, joins, then
 * releases the loop and the context.
 */
#include "shell/glib_thread.hpp"

#include <glib.h>
#include <pthread.h>

namespace kv::shell {
namespace {
gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // G_SOURCE_REMOVE makes each posted function run once; destroying the source then calls drop.
  return G_SOURCE_REMOVE;
}
// Frees the heap copy of the function whenever its source is destroyed, whether or not it ran.
void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

GlibThread::GlibThread(std::string name) : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> started;
  auto ready = started.get_future();
  // `started` is captured by reference; the constructor's wait on `ready` keeps it alive until
  // set_value.
  thread_ = std::thread([this, name = std::move(name), &started] {
    // pthread_setname_np takes at most 15 characters plus the terminator, so longer names are cut.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    g_main_context_push_thread_default(context_);
    started.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  ready.wait();
}

GlibThread::~GlibThread() {
  post([this] { g_main_loop_quit(loop_); });
  if (thread_.joinable()) thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void GlibThread::post(std::function<void()> fn) {
  // An idle source, not g_main_context_invoke: work posted from the thread itself is queued too.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_once, new std::function<void()>(std::move(fn)), drop);
  g_source_attach(source, context_);
  // After attaching, the context holds its own reference, so this one is released.
  g_source_unref(source);
}

}  // namespace kv::shell
