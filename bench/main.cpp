// persons_bench: the benchmark of large person tables.
//
//   persons_bench run [--driver sqlite|postgres] [--quick] [--sizes 1k,100k,1M,10M] [--reps N] [--apply-reps N]
//                     [--slow-reps N] [--peer-10m] [--no-callgrind | --callgrind]
//                     [--results FILE] [--cache DIR] [--keep]
//   persons_bench generate --rows N --out FILE
//   persons_bench measure --who ours|peer|floor [--dataset table|query] --op OP --db FILE ...
//
// "run" is what ./bench calls; it runs "measure" once per figure, in a child
// process each.
#include "BenchCommon.h"
#include "PgBench.h"
#include "PersonGenerator.h"
#include "Runs.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "run") {
        const bench::Args a(argc, argv, 2);
        // --driver postgres: the same figures on a server.
        if (bench::onPostgres(a))
            return bench::runPgDriver(a, argv[0]);
        return bench::runDriver(a, argv[0]);
    }
    if (cmd == "generate") {
        const bench::Args a(argc, argv, 2);
        bench::PersonGenerator::generate(a.need("out"), a.number("rows", 1000));
        return 0;
    }
    if (cmd == "measure") {
        const bench::Args a(argc, argv, 2);
        const std::string who = a.need("who");
        if (who == "ours")
            return bench::runOurs(a);
        if (who == "peer")
            return bench::runPeer(a);
        if (who == "floor")
            return bench::onPostgres(a) ? bench::runPgFloor(a) : bench::runFloor(a);
        bench::fail("unknown --who " + who);
    }
    std::fprintf(stderr, "usage: %s run|generate|measure ... (see bench/main.cpp)\n", argv[0]);
    return 2;
}
