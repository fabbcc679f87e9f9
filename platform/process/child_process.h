#pragma once
// Starting an outside program so that it cannot outlive this process: the child leads its own
// process group (so its whole tree can be ended at once, also by the runner's watch process)
// and receives SIGKILL when its parent ends, even by a crash.
//
//   QProcess agent;
//   bindChildToParent(agent);
//   agent.start(program, args);
//
// The kernel sends the parent-death signal when the *thread* that started the child ends:
// start bound children from a thread that lives as long as the process (the main thread).

class QProcess;

void bindChildToParent(QProcess& process);
