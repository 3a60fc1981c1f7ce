// A keyring prompter for tests that answers the way a user does: gnome-keyring-daemon started
// with GNOME_KEYRING_TEST_PROMPTER=<name> shows its prompts (choose a password for a new keyring,
// unlock a keyring) here instead of in a window.
//
//   kv_test_prompter <bus name> <answers file> <record file>
//
// Owns <bus name> on the session bus. Prompt n (counted from 1, on from the prompts the record
// file already holds) is answered by line n of the answers file, or by its last line when it has
// fewer; the file is read anew for every prompt.
// A line is "answer <password> <delay ms>" (types the password, or accepts a question) or
// "dismiss <delay ms>" (closes the prompt unanswered); with "on <file>" in place of the delay the
// answer comes once that file exists (the test holds the prompt up for as long as it needs). Each prompt appends one
// line to the record file: "prompt <n> <password|confirm> new=<0|1> <message>", then "answered <n>", "dismissed <n>",
// or "closed <n>" when the keyring withdrew the prompt before it was answered.
#define GCR_API_SUBJECT_TO_CHANGE
#include <gcr/gcr-base.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string answers, record;
} options;
int prompts_seen = 0;

struct Answer {
  bool dismiss = true;
  std::string password;
  guint delay_ms = 0;
  std::string on_file;  // answered once it exists, when set
};

Answer answer_for(int n) {
  std::ifstream in(options.answers);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  Answer a;
  if (lines.empty()) return a;
  std::string line = lines[std::min<size_t>(size_t(n - 1), lines.size() - 1)];
  char secret[256] = {}, file[1024] = {};
  unsigned delay = 0;
  if (std::sscanf(line.c_str(), "answer %255s on %1023s", secret, file) == 2) {
    a.dismiss = false;
    a.password = secret;
    a.on_file = file;
    return a;
  }
  if (std::sscanf(line.c_str(), "dismiss on %1023s", file) == 1) {
    a.on_file = file;
    return a;
  }
  if (std::sscanf(line.c_str(), "answer %255s %u", secret, &delay) == 2) {
    a.dismiss = false;
    a.password = secret;
  } else if (std::sscanf(line.c_str(), "dismiss %u", &delay) != 1) {
    // A line the test got wrong must not pass for a dismissal.
    std::fprintf(stderr, "kv_test_prompter: bad answer line: %s\n", line.c_str());
    std::_Exit(3);
  }
  a.delay_ms = delay;
  return a;
}

void record(const std::string& line) {
  std::ofstream out(options.record, std::ios::app);
  out << line << "\n";
}

// The prompt object the system prompter makes for each caller.
enum {
  PROP_0,
  PROP_TITLE,
  PROP_MESSAGE,
  PROP_DESCRIPTION,
  PROP_WARNING,
  PROP_PASSWORD_NEW,
  PROP_PASSWORD_STRENGTH,
  PROP_CHOICE_LABEL,
  PROP_CHOICE_CHOSEN,
  PROP_CALLER_WINDOW,
  PROP_CONTINUE_LABEL,
  PROP_CANCEL_LABEL,
  N_PROPS
};
const char* const kPropNames[N_PROPS] = {nullptr,         "title",         "message",           "description",
                                         "warning",       "password-new",  "password-strength", "choice-label",
                                         "choice-chosen", "caller-window", "continue-label",    "cancel-label"};

struct ScriptedPrompt {
  GObject parent;
  GValue props[N_PROPS];
  GTask* pending;
  guint timer;
  int number;
  Answer answer;
  std::string* password;
};
struct ScriptedPromptClass {
  GObjectClass parent_class;
};

void scripted_prompt_iface_init(GcrPromptIface* iface);
G_DEFINE_TYPE_WITH_CODE(ScriptedPrompt, scripted_prompt, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(GCR_TYPE_PROMPT, scripted_prompt_iface_init))

void scripted_prompt_init(ScriptedPrompt* self) {
  self->pending = nullptr;
  self->timer = 0;
  self->number = 0;
  new (&self->answer) Answer();
  self->password = new std::string();
  for (auto& v : self->props) v = G_VALUE_INIT;
}

void scripted_prompt_finalize(GObject* obj) {
  auto* self = reinterpret_cast<ScriptedPrompt*>(obj);
  if (self->timer) g_source_remove(self->timer);
  for (auto& v : self->props)
    if (G_IS_VALUE(&v)) g_value_unset(&v);
  self->answer.~Answer();
  delete self->password;
  G_OBJECT_CLASS(scripted_prompt_parent_class)->finalize(obj);
}

void scripted_prompt_set_property(GObject* obj, guint id, const GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<ScriptedPrompt*>(obj);
  if (id == 0 || id >= N_PROPS) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, pspec);
    return;
  }
  if (G_IS_VALUE(&self->props[id])) g_value_unset(&self->props[id]);
  g_value_init(&self->props[id], G_PARAM_SPEC_VALUE_TYPE(pspec));
  g_value_copy(value, &self->props[id]);
  // The prompter sends the caller what changed, as it hears of it (the properties notify explicitly).
  g_object_notify_by_pspec(obj, pspec);
}

void scripted_prompt_get_property(GObject* obj, guint id, GValue* value, GParamSpec* pspec) {
  auto* self = reinterpret_cast<ScriptedPrompt*>(obj);
  if (id == 0 || id >= N_PROPS) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(obj, id, pspec);
    return;
  }
  if (G_IS_VALUE(&self->props[id])) g_value_copy(&self->props[id], value);
  else g_param_value_set_default(pspec, value);
}

void scripted_prompt_class_init(ScriptedPromptClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->finalize = scripted_prompt_finalize;
  object_class->set_property = scripted_prompt_set_property;
  object_class->get_property = scripted_prompt_get_property;
  for (guint id = 1; id < N_PROPS; ++id) g_object_class_override_property(object_class, id, kPropNames[id]);
}

gboolean on_answer_due(gpointer data) {
  auto* self = static_cast<ScriptedPrompt*>(data);
  self->timer = 0;
  GTask* task = self->pending;
  self->pending = nullptr;
  record((self->answer.dismiss ? "dismissed " : "answered ") + std::to_string(self->number));
  *self->password = self->answer.password;
  // As a prompt window measures what is typed: the keyring takes 0 for a blank password.
  if (!self->answer.dismiss) {
    GValue* strength = &self->props[PROP_PASSWORD_STRENGTH];
    if (G_IS_VALUE(strength)) g_value_unset(strength);
    g_value_init(strength, G_TYPE_INT);
    g_value_set_int(strength, self->answer.password.empty() ? 0 : 1);
    g_object_notify(G_OBJECT(self), "password-strength");  // read-only to the caller
  }
  if (g_task_get_source_tag(task) == reinterpret_cast<gpointer>(1))
    g_task_return_int(task, self->answer.dismiss ? GCR_PROMPT_REPLY_CANCEL : GCR_PROMPT_REPLY_CONTINUE);
  else g_task_return_boolean(task, !self->answer.dismiss);
  g_object_unref(task);
  return G_SOURCE_REMOVE;
}

void begin(ScriptedPrompt* self, bool confirm, GCancellable* cancellable, GAsyncReadyCallback callback,
           gpointer user_data) {
  GTask* task = g_task_new(self, cancellable, callback, user_data);
  g_task_set_source_tag(task, reinterpret_cast<gpointer>(confirm ? 1 : 2));
  self->number = ++prompts_seen;
  self->answer = answer_for(self->number);
  bool is_new = G_IS_VALUE(&self->props[PROP_PASSWORD_NEW]) && g_value_get_boolean(&self->props[PROP_PASSWORD_NEW]);
  const GValue* message = &self->props[PROP_MESSAGE];
  record("prompt " + std::to_string(self->number) + (confirm ? " confirm" : " password") +
         " new=" + (is_new ? "1" : "0") + " " + (G_IS_VALUE(message) ? g_value_get_string(message) : ""));
  self->pending = task;
  if (self->answer.on_file.empty()) {
    self->timer = g_timeout_add(self->answer.delay_ms, on_answer_due, self);
    return;
  }
  self->timer = g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* prompt = static_cast<ScriptedPrompt*>(data);
        if (!g_file_test(prompt->answer.on_file.c_str(), G_FILE_TEST_EXISTS)) return G_SOURCE_CONTINUE;
        return on_answer_due(data);
      },
      self);
}

void password_async(GcrPrompt* prompt, GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
  begin(reinterpret_cast<ScriptedPrompt*>(prompt), false, c, cb, data);
}
const gchar* password_finish(GcrPrompt* prompt, GAsyncResult* result, GError** error) {
  auto* self = reinterpret_cast<ScriptedPrompt*>(prompt);
  if (!g_task_propagate_boolean(G_TASK(result), error)) return nullptr;
  return self->password->c_str();
}
void confirm_async(GcrPrompt* prompt, GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
  begin(reinterpret_cast<ScriptedPrompt*>(prompt), true, c, cb, data);
}
GcrPromptReply confirm_finish(GcrPrompt*, GAsyncResult* result, GError** error) {
  return GcrPromptReply(g_task_propagate_int(G_TASK(result), error));
}
void close_prompt(GcrPrompt* prompt) {
  auto* self = reinterpret_cast<ScriptedPrompt*>(prompt);
  if (!self->pending) return;
  // Withdrawn by the keyring before the user answered.
  g_source_remove(self->timer);
  self->timer = 0;
  record("closed " + std::to_string(self->number));
  GTask* task = self->pending;
  self->pending = nullptr;
  if (g_task_get_source_tag(task) == reinterpret_cast<gpointer>(1)) g_task_return_int(task, GCR_PROMPT_REPLY_CANCEL);
  else g_task_return_boolean(task, FALSE);
  g_object_unref(task);
}

void scripted_prompt_iface_init(GcrPromptIface* iface) {
  iface->prompt_password_async = password_async;
  iface->prompt_password_finish = password_finish;
  iface->prompt_confirm_async = confirm_async;
  iface->prompt_confirm_finish = confirm_finish;
  iface->prompt_close = close_prompt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <bus name> <answers file> <record file>\n", argv[0]);
    return 2;
  }
  options.answers = argv[2];
  options.record = argv[3];
  // Numbers go on from an earlier prompter's record (an earlier run in the same home).
  std::ifstream earlier(options.record);
  for (std::string line; std::getline(earlier, line);) prompts_seen += line.starts_with("prompt ");
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GcrSystemPrompter* prompter = gcr_system_prompter_new(GCR_SYSTEM_PROMPTER_SINGLE, scripted_prompt_get_type());
  gcr_system_prompter_register(prompter, bus);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Lost once owned: the bus is ending with the test.
  static bool owned = false;
  g_bus_own_name_on_connection(
      bus, argv[1], G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, [](GDBusConnection*, const gchar*, gpointer) { owned = true; },
      [](GDBusConnection*, const gchar* name, gpointer) {
        if (!owned) std::fprintf(stderr, "cannot own %s\n", name);
        std::_Exit(owned ? 0 : 1);
      },
      loop, nullptr);
  g_main_loop_run(loop);
  return 0;
}
