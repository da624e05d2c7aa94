#pragma once
// The benchmark's roles on processors of their own, as on a machine whose other work leaves
// each of them one core: the server (the main thread and every thread it starts), the hostile
// clients and the class. Set from "server,crowd,class" (e.g. "0,1,2"); a role left out (-1)
// runs where the scheduler puts it.

#include <pthread.h>
#include <sched.h>

#include <cstdio>
#include <string>

struct TBenchPins {
    int Server = -1;
    int Crowd = -1;
    int Class = -1;

    static TBenchPins& Get()
    {
        static TBenchPins pins;
        return pins;
    }
    // Reads "server,crowd,class"; false for anything else.
    bool Parse(const std::string& text)
    {
        return std::sscanf(text.c_str(), "%d,%d,%d", &Server, &Crowd, &Class) == 3;
    }
    // Pins the calling thread, and the threads it starts from now on, to cpu.
    static void PinThisThread(int cpu)
    {
        if (cpu < 0)
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
            std::fprintf(stderr, "cannot pin a thread to processor %d\n", cpu);
    }
};
