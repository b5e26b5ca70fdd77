// The schedule service over a fake scheduler: name checks and the guards
// that keep installs and removals consistent with the scheduler's state.
#include "transfer/application/commands/schedule.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velkor::commands {
namespace {

// A scheduler that knows which jobs are installed and records every call.
class FakeScheduler : public ports::SchedulerPort {
 public:
  // Reports cron so the service's Backend pass-through can be compared with a known value.
  ports::SchedulerBackend Backend() const override { return ports::SchedulerBackend("cron"); }
  // The call is logged before the injected error is checked, so failed installs still show in
  // calls; the job is stored only on success.
  Error Install(const Context&, const ports::ScheduledJob& job) override {
    calls.push_back("install " + job.Name);
    if (install_err) return install_err;
    jobs[job.Name] = job;
    return {};
  }
  Result<std::vector<ports::ScheduledJob>> List(const Context&) override {
    calls.push_back("list");
    std::vector<ports::ScheduledJob> out;
    for (const auto& [name, job] : jobs) out.push_back(job);
    return out;
  }
  Error Remove(const Context&, std::string_view name) override {
    calls.push_back("remove " + std::string(name));
    // Erasing an unknown name is a no-op here, so any refusal of a missing job must come from the
    // service.
    jobs.erase(std::string(name));
    return {};
  }
  Result<ports::JobStatus> Status(const Context&, std::string_view name) override {
    calls.push_back("status " + std::string(name));
    // An injected status error returns before the job map is consulted.
    if (status_err) return Fail(status_err);
    ports::JobStatus st;
    st.Name = std::string(name);
    st.Installed = jobs.contains(st.Name);
    // Active just mirrors Installed; the fake has no notion of an installed but stopped job.
    st.Active = st.Installed;
    return st;
  }

  std::map<std::string, ports::ScheduledJob> jobs;
  // Each port call appends one entry in call order, so tests can assert exactly which calls the
  // service made and in what sequence.
  std::vector<std::string> calls;
  Error status_err;
  Error install_err;
};

// The config path is derived from the name, for example nightly gives /etc/velkor/nightly.yaml.
ports::ScheduledJob Job(const std::string& name) {
  ports::ScheduledJob job;
  job.Name = name;
  job.ConfigPath = "/etc/velkor/" + name + ".yaml";
  job.Backend = ports::SchedulerBackend("cron");
  return job;
}

TEST(ScheduleServiceNames, AcceptsTheRuleAndRefusesEverythingElse) {
  // Dots are allowed anywhere, even a leading dot or three in a row; only a name that is exactly
  // "." or ".." is refused, as the cases below show.
  for (const char* ok : {"nightly-backup.v2", "a", "A_b-9", "...", ".hidden"}) {
    EXPECT_FALSE(CheckJobName(ok)) << ok;
  }
  struct Case {
    std::string name;
    std::string want;
  } bad[] = {
      {"", "--name is required"},
      {"with space", "--name must match [A-Za-z0-9._-]+"},
      {"a/b", "--name must match [A-Za-z0-9._-]+"},
      {"name\n", "--name must match [A-Za-z0-9._-]+"},
      {"café", "--name must match [A-Za-z0-9._-]+"},
      {".", "--name must not be \".\" or \"..\""},
      {"..", "--name must not be \".\" or \"..\""},
  };
  // A fresh fake per case starts with an empty call log, so the final check proves that no port
  // call was made for that name, including the non-ASCII one.
  for (const Case& c : bad) {
    auto sched = std::make_shared<FakeScheduler>();
    ScheduleService svc(sched);
    EXPECT_EQ(CheckJobName(c.name).Text(), c.want) << c.name;
    // Every operation that takes a name refuses it before asking the port.
    EXPECT_EQ(svc.Install(Context::Background(), Job(c.name)).Text(), c.want);
    EXPECT_EQ(svc.Remove(Context::Background(), c.name, true).Text(), c.want);
    Result<ports::JobStatus> st = svc.Status(Context::Background(), c.name);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), c.want);
    EXPECT_TRUE(sched->calls.empty()) << c.name;
  }
}

TEST(ScheduleServiceInstall, InstallsNewJobsAndRefusesInstalledOnes) {
  auto sched = std::make_shared<FakeScheduler>();
  ScheduleService svc(sched);
  ASSERT_FALSE(svc.Install(Context::Background(), Job("nightly")));
  // Install first asks the port for the job's status and calls the port's Install only when the
  // job is not installed.
  EXPECT_EQ(sched->calls, (std::vector<std::string>{"status nightly", "install nightly"}));

  sched->calls.clear();
  // The first install stored the job, so this Status reports it installed and the service refuses
  // without calling Install.
  Error err = svc.Install(Context::Background(), Job("nightly"));
  EXPECT_EQ(err.Text(), "job \"nightly\" already exists (remove it first or pick another name)");
  EXPECT_EQ(sched->calls, std::vector<std::string>{"status nightly"});

  // Errors of the port come back unchanged.
  sched->status_err = Error::New("status exploded");
  // A status failure stops Install before the port's Install runs, and the same error object comes
  // back.
  EXPECT_EQ(svc.Install(Context::Background(), Job("other")), sched->status_err);
  sched->status_err = {};
  sched->install_err = Error::New("crontab failed");
  EXPECT_EQ(svc.Install(Context::Background(), Job("other")), sched->install_err);
}

TEST(ScheduleServiceRemove, RemovesInstalledJobsAndHonoursIfExists) {
  auto sched = std::make_shared<FakeScheduler>();
  sched->jobs["nightly"] = Job("nightly");
  ScheduleService svc(sched);
  // Remove also checks status first; an installed job is then removed from the port.
  ASSERT_FALSE(svc.Remove(Context::Background(), "nightly", false));
  EXPECT_EQ(sched->calls, (std::vector<std::string>{"status nightly", "remove nightly"}));

  sched->calls.clear();
  // The job is gone now: with the flag true a missing job is a success after only the status call,
  // while with false it becomes the named error below.
  EXPECT_FALSE(svc.Remove(Context::Background(), "nightly", true));
  EXPECT_EQ(sched->calls, std::vector<std::string>{"status nightly"});
  EXPECT_EQ(svc.Remove(Context::Background(), "nightly", false).Text(),
            "no scheduled job named \"nightly\"");

  sched->status_err = Error::New("status exploded");
  // The flag tolerates only absence, not a failed lookup, so a status error is returned even when
  // it is true.
  EXPECT_EQ(svc.Remove(Context::Background(), "nightly", true), sched->status_err);
}

TEST(ScheduleServicePassThrough, StatusListAndBackendAreThePorts) {
  auto sched = std::make_shared<FakeScheduler>();
  sched->jobs["a"] = Job("a");
  sched->jobs["b"] = Job("b");
  ScheduleService svc(sched);
  Result<ports::JobStatus> st = svc.Status(Context::Background(), "a");
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->Installed);
  // An unknown name is not an error: Status succeeds with Installed false.
  st = svc.Status(Context::Background(), "zz");
  ASSERT_TRUE(st);
  EXPECT_FALSE(st->Installed);
  Result<std::vector<ports::ScheduledJob>> jobs = svc.List(Context::Background());
  ASSERT_TRUE(jobs);
  EXPECT_EQ(jobs->size(), 2u);
  EXPECT_EQ(svc.Backend(), "cron");

  // Without a scheduler every call fails instead of crashing.
  ScheduleService none(nullptr);
  // Even a well-formed job reaches this refusal, and the text names the missing dependency.
  EXPECT_EQ(none.Install(Context::Background(), Job("a")).Text(), "scheduler is required");
  EXPECT_FALSE(none.List(Context::Background()));
}

}  // namespace
}  // namespace velkor::commands
