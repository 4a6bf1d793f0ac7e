// Biscuit verification and authorization for the delegation token shape: an
// authority block of fifteen facts and five checks, two third-party blocks of
// one fact and three checks each, and an authorizer of five facts and one
// policy. The floor is the raw Ed25519 verifications the token needs (three
// block signatures and two external signatures), measured in the same run
// with libsodium directly.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include "biscuit/authorizer.hpp"
#include "biscuit/parser.hpp"
#include "biscuit/signature.hpp"
#include "biscuit/third_party.hpp"
#include "biscuit/token.hpp"

namespace {

// Benchmarks what verifying and authorizing one Biscuit token costs against a floor of raw
// libsodium Ed25519 checks of the same signatures. The Fixture is built once, on the first call to
// fixture(): it creates the token, keeps its bytes, and copies out each (key, message, signature)
// triple the token carries, so the floor checks exactly what parsing checks. Five benchmarks time
// the floor, parsing with verification, authorization, both together, and an interleaved loop.
// RatioReporter keeps each benchmark's time per iteration, and main prints the ratios against the
// two targets after every benchmark has run.
biscuit::KeyPair key(std::uint8_t b) {
    return *biscuit::KeyPair::from_private_key(biscuit::Algorithm::Ed25519, biscuit::Bytes(32, b));
}

// Each check reads a fact that only the authorizer supplies (action_cost, operation, time,
// acting_for, resource), so the token cannot pass on its own facts.
constexpr const char* kAuthority = R"(
    vc_id("urn:uuid:6a1f0c2e-8d0b-4f5e-9a71-1c2d3e4f5a6b");
    issuer("did:key:z6MkhaXgBZDvotDkL5257faiztiGiC2QtKLGpbnnEGta2doK");
    subject("did:key:z6MkpTHR8VNsBxYAAWHut2Geadd9jSwuBV8xRoAnwWsdvktH");
    max_depth(3);
    budget(500);
    max_action_cost(50);
    root_tool("calendar.read");
    root_tool("calendar.write");
    root_tool("mail.read");
    root_tool("mail.send");
    principal("did:key:z6MknGc3ocHs3zdPiJbnaaqDi58NGb4pk1Sp9WxWufuXSdxf");
    root_resource("db/orders");
    root_resource("db/customers");
    gate("human_approval", "mail.send");
    gate("second_factor", "calendar.write");
    check if action_cost($c), $c <= 50;
    check if operation($op), ["calendar.read", "calendar.write", "mail.read", "mail.send"].contains($op);
    check if time($t), $t <= 2030-01-01T00:00:00Z;
    check if acting_for($p), principal($p);
    check if resource($r), ["db/customers", "db/orders"].contains($r);
)";

// The {agent} placeholder is filled from Params, so the two appended blocks carry different hop
// facts. Their checks are narrower than the authority's: only the read operations, only db/orders,
// and an earlier time limit.
constexpr const char* kHop = R"(
    hop({agent});
    check if operation($op), ["calendar.read", "mail.read"].contains($op);
    check if time($t), $t <= 2029-06-01T00:00:00Z;
    check if resource($r), ["db/orders"].contains($r);
)";

// These facts pass all eleven checks: mail.read is in both operation lists, db/orders is in both
// resource lists, 2026-12-16 comes before both time limits, cost 10 is at most 50, and acting_for
// names the authority's principal.
constexpr const char* kAuthorizer = R"(
    time(2026-12-16T10:00:00Z);
    operation("mail.read");
    resource("db/orders");
    action_cost(10);
    acting_for("did:key:z6MknGc3ocHs3zdPiJbnaaqDi58NGb4pk1Sp9WxWufuXSdxf");
    allow if true;
)";

struct Fixture {
    biscuit::KeyPair root = key(1);
    biscuit::Bytes token_bytes;
    biscuit::Source authorizer_source;
    // What the raw verifications check: (public key, message, signature).
    struct Verification {
        biscuit::Bytes key, message, signature;
    };
    std::vector<Verification> verifications;

    Fixture() {
        auto token = biscuit::Biscuit::create(root, *biscuit::parse_block(kAuthority));
        // Agents 2 and 3 give two third-party blocks, each signed with its own key, for three
        // blocks in all.
        for (std::uint8_t agent : {2, 3}) {
            const biscuit::KeyPair hop_key = key(agent);
            // The request is taken from the token as extended so far, so the second hop's request
            // already includes the first hop's block.
            auto request = token->third_party_request();
            const biscuit::Params params = {{"agent", biscuit::string("did:key:agent" + std::to_string(agent))}};
            auto block = request->create_block(*biscuit::parse_block(kHop, params), hop_key);
            token = token->append_third_party(hop_key.public_key(), *block);
        }
        token_bytes = token->to_bytes();
        authorizer_source = *biscuit::parse_authorizer(kAuthorizer);

        // Walks the signature chain: block 0 is signed under the root key, and each later block
        // under the previous block's next_key.
        const biscuit::PublicKey* previous = &root.public_key();
        for (std::size_t i = 0; i < token->block_count(); ++i) {
            const biscuit::TokenBlock& b = token->block(i);
            std::optional<biscuit::ByteView> external;
            // For the three-block token, each third-party block adds its external signature before
            // its block signature, so the list holds 3 + 2 = 5 triples.
            if (b.external) {
                const biscuit::ByteView pk = b.external->public_key.bytes();
                verifications.push_back({biscuit::Bytes(pk.begin(), pk.end()),
                                         biscuit::external_signature_payload(b.data, *previous),
                                         b.external->signature});
                // The external signature is passed into the block's own signature payload.
                external = biscuit::ByteView(b.external->signature);
            }
            const biscuit::ByteView pk = previous->bytes();
            verifications.push_back({biscuit::Bytes(pk.begin(), pk.end()),
                                     biscuit::block_signature_payload(b.data, external, b.next_key), b.signature});
            previous = &b.next_key;
        }
    }

    // Takes the token by value and moves it into the Authorizer. Results of add_fact, add_policy
    // and add_token are discarded, so a rejected item only shows up when authorize() fails.
    biscuit::Authorizer authorizer(biscuit::Biscuit token) const {
        biscuit::Authorizer a;
        a.set_limits({1000, 100, std::chrono::seconds(1)});
        for (const biscuit::Fact& f : authorizer_source.block.facts) {
            (void)a.add_fact(f);
        }
        for (const biscuit::Policy& p : authorizer_source.policies) {
            (void)a.add_policy(p);
        }
        (void)a.add_token(std::move(token));
        return a;
    }
};

// The function-local static builds the Fixture once, at each benchmark's first call, before that
// benchmark's timed loop starts.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// Checks the same five triples the parser checks, in the same order.
void BM_Floor_RawEd25519Verifications(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        for (const auto& v : f.verifications) {
            const int rc =
                crypto_sign_verify_detached(v.signature.data(), v.message.data(), v.message.size(), v.key.data());
            benchmark::DoNotOptimize(rc);
        }
    }
}

void BM_ParseAndVerify(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto token = biscuit::Biscuit::from_bytes(f.token_bytes, f.root.public_key());
        if (!token) {
            state.SkipWithError("verification failed");
        }
        benchmark::DoNotOptimize(token);
    }
}

void BM_Authorize(benchmark::State& state) {
    const Fixture& f = fixture();
    // The token is parsed and verified once, outside the loop. Only the authorizer's construction
    // and authorize() are timed.
    const auto token = *biscuit::Biscuit::from_bytes(f.token_bytes, f.root.public_key());
    for (auto _ : state) {
        // Copying the token happens with the timer paused, so each iteration starts from a fresh
        // token without counting the copy.
        state.PauseTiming();
        biscuit::Biscuit copy = token;
        state.ResumeTiming();
        biscuit::Authorizer authorizer = f.authorizer(std::move(copy));
        auto result = authorizer.authorize();
        if (!result) {
            state.SkipWithError(result.error().message().c_str());
        }
        benchmark::DoNotOptimize(result);
    }
}

// Times the full path from bytes to decision, which main compares with the floor.
void BM_ParseVerifyAndAuthorize(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        auto token = biscuit::Biscuit::from_bytes(f.token_bytes, f.root.public_key());
        biscuit::Authorizer authorizer = f.authorizer(std::move(*token));
        auto result = authorizer.authorize();
        if (!result) {
            state.SkipWithError(result.error().message().c_str());
        }
        benchmark::DoNotOptimize(result);
    }
}

// The floor and the work measured alternately in one loop, so that both see
// the same machine (frequency changes and neighbours on a shared host move
// separate runs apart by more than the margins in question).
void BM_InterleavedRatios(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const Fixture& f = fixture();
    // These are totals in nanoseconds over all iterations; they are divided by the iteration count
    // after the loop.
    double floor_ns = 0, both_ns = 0, authorize_ns = 0;
    // The fastest of each, which interruptions cannot inflate.
    double floor_min = 1e18, both_min = 1e18, authorize_min = 1e18;
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (const auto& v : f.verifications) {
            const int rc =
                crypto_sign_verify_detached(v.signature.data(), v.message.data(), v.message.size(), v.key.data());
            benchmark::DoNotOptimize(rc);
        }
        const auto t1 = clock::now();
        // t1 to t2 covers parsing with verification; t2 to t3 covers building the authorizer and
        // authorize().
        auto token = biscuit::Biscuit::from_bytes(f.token_bytes, f.root.public_key());
        const auto t2 = clock::now();
        biscuit::Authorizer authorizer = f.authorizer(std::move(*token));
        auto result = authorizer.authorize();
        const auto t3 = clock::now();
        if (!result) {
            state.SkipWithError(result.error().message().c_str());
        }
        benchmark::DoNotOptimize(result);
        const double floor_once = std::chrono::duration<double, std::nano>(t1 - t0).count();
        // The combined figure spans t1 to t3, so it includes verification and authorization but
        // not the floor, which is timed separately from t0 to t1.
        const double both_once = std::chrono::duration<double, std::nano>(t3 - t1).count();
        const double authorize_once = std::chrono::duration<double, std::nano>(t3 - t2).count();
        floor_ns += floor_once;
        both_ns += both_once;
        authorize_ns += authorize_once;
        floor_min = std::min(floor_min, floor_once);
        both_min = std::min(both_min, both_once);
        authorize_min = std::min(authorize_min, authorize_once);
    }
    const double n = static_cast<double>(state.iterations());
    // Mean per iteration in microseconds: for example, 1,250,000,000 ns over 5000 iterations is
    // 250 us.
    state.counters["floor_us"] = floor_ns / n / 1000;
    state.counters["verify_authorize_us"] = both_ns / n / 1000;
    state.counters["authorize_us"] = authorize_ns / n / 1000;
    // A ratio of totals equals the ratio of means, because both sums cover the same iterations.
    state.counters["verify_authorize_over_floor"] = both_ns / floor_ns;
    state.counters["authorize_over_floor"] = authorize_ns / floor_ns;
    state.counters["min_floor_us"] = floor_min / 1000;
    state.counters["min_verify_authorize_us"] = both_min / 1000;
    state.counters["min_authorize_us"] = authorize_min / 1000;
}

BENCHMARK(BM_Floor_RawEd25519Verifications);
BENCHMARK(BM_ParseAndVerify);
BENCHMARK(BM_Authorize);
BENCHMARK(BM_ParseVerifyAndAuthorize);
BENCHMARK(BM_InterleavedRatios);

// Keeps each benchmark's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> nanoseconds;      // wall clock
    std::map<std::string, double> cpu_nanoseconds;  // steadier on a shared machine
    benchmark::UserCounters interleaved;

    // The last run reported under a name overwrites earlier ones. The base reporter is still
    // called, so the console output is unchanged.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.benchmark_name() == "BM_InterleavedRatios") {
                interleaved = run.counters;
            }
            nanoseconds[run.benchmark_name()] = run.GetAdjustedRealTime();  // default unit: ns
            cpu_nanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

// What verification and authorization may cost beyond the raw signature checks.
constexpr double kTargetOverFloor = 1.15;
// Authorization alone should cost under a tenth of the floor; for a 250 us floor, that means under
// 25 us.
constexpr double kTargetAuthorizeOverFloor = 0.10;

int main(int argc, char** argv) {
    // libsodium must be initialised before any crypto_sign_verify_detached call in the benchmarks;
    // failure exits with status 1 before anything runs.
    if (sodium_init() < 0) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The same three ratios are printed once from wall times and once from CPU times.
    for (const auto* times : {&reporter.nanoseconds, &reporter.cpu_nanoseconds}) {
        const auto& t = *times;
        const auto floor = t.find("BM_Floor_RawEd25519Verifications");
        const auto both = t.find("BM_ParseVerifyAndAuthorize");
        const auto authorize = t.find("BM_Authorize");
        // If a filter left out any of the three benchmarks, the ratios for this clock are skipped.
        if (floor == t.end() || both == t.end() || authorize == t.end()) {
            continue;
        }
        std::printf("\n%s time: floor (%zu raw Ed25519 verifications) %.1f us\n",
                    times == &reporter.nanoseconds ? "wall" : "CPU", fixture().verifications.size(),
                    floor->second / 1000);
        // For example, 280 us over a 250 us floor prints 1.120, which is within the 1.15 target.
        std::printf("  verify + authorize / floor: %.3f (target <= %.2f)\n", both->second / floor->second,
                    kTargetOverFloor);
        std::printf("  authorize alone / floor:    %.3f (target < %.2f)\n", authorize->second / floor->second,
                    kTargetAuthorizeOverFloor);
    }
    // The counters are empty unless BM_InterleavedRatios ran.
    if (!reporter.interleaved.empty()) {
        auto& c = reporter.interleaved;
        std::printf("\ninterleaved (floor and work alternating in one loop; the figures to quote):\n");
        std::printf(
            "  mean:    floor %.1f us, verify + authorize %.1f us (%.1f us per token beyond the floor), "
            "authorize %.1f us\n",
            c["floor_us"].value, c["verify_authorize_us"].value, c["verify_authorize_us"].value - c["floor_us"].value,
            c["authorize_us"].value);
        std::printf("           verify + authorize / floor: %.3f (target <= %.2f)\n",
                    c["verify_authorize_over_floor"].value, kTargetOverFloor);
        std::printf("           authorize alone / floor:    %.3f (target < %.2f)\n", c["authorize_over_floor"].value,
                    kTargetAuthorizeOverFloor);
        // Fastest-iteration ratios use the minimum times. The minima may come from different
        // iterations, so the floor and the work are not paired.
        const double min_floor = c["min_floor_us"].value;
        const double min_both = c["min_verify_authorize_us"].value;
        std::printf(
            "  fastest: floor %.1f us, verify + authorize %.1f us (%.1f us per token beyond the floor), "
            "authorize %.1f us\n",
            min_floor, min_both, min_both - min_floor, c["min_authorize_us"].value);
        std::printf("           verify + authorize / floor: %.3f (target <= %.2f)\n", min_both / min_floor,
                    kTargetOverFloor);
        std::printf("           authorize alone / floor:    %.3f (target < %.2f)\n",
                    c["min_authorize_us"].value / min_floor, kTargetAuthorizeOverFloor);
    }
    // Shutdown comes after the reporter's results have been printed.
    benchmark::Shutdown();
    return 0;
}
