// The width table: for a range of Gaussian blurs, the ratio of the gradient peak of a profile
// after the light blur to the peak after the heavy one, and its inverse sampled at 4,096
// energy ratios. Everything runs in double; only the final bins are kept.
#include "kesta/cull/edges.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>

namespace kesta::cull::analysis {

namespace {

constexpr int kSigmas = 400;
constexpr int kProfile = 56;

// The classic rational approximation, kept rather than std::erf so the table does not move with
// the C library.
double table_erf(double x) {
    const double a = std::fabs(x);
    const double t = 1.0 / (1.0 + 0.3275911 * a);
    const double t2 = t * t, t3 = t2 * t, t4 = t3 * t, t5 = t4 * t;
    const double poly =
        0.254829592 * t + -0.284496736 * t2 + 1.421413741 * t3 + -1.453152027 * t4 + 1.061405429 * t5;
    const double y = 1.0 - poly * std::exp(-a * a);
    return x < 0 ? -y : y;
}

// The integral of the normal distribution function: u * Phi(u) + phi(u).
double integrated_cdf(double u) {
    const double cdf = (1.0 + table_erf(u / std::sqrt(2.0))) / 2.0;
    const double pdf = std::exp(-u * u / 2.0) / 2.5066282746310002;
    return u * cdf + pdf;
}

using Profile = std::array<double, kProfile>;

double clamped(const Profile& p, int s) {
    return p[static_cast<std::size_t>(std::clamp(s, 0, kProfile - 1))];
}

Profile binomial3(const Profile& p) {
    Profile out{};
    for (int s = 0; s < kProfile; ++s)
        out[s] = (clamped(p, s - 1) + 2 * clamped(p, s) + clamped(p, s + 1)) / 4;
    return out;
}

Profile binomial5(const Profile& p) {
    Profile out{};
    for (int s = 0; s < kProfile; ++s)
        out[s] = (clamped(p, s - 2) + 4 * clamped(p, s - 1) + 6 * clamped(p, s) + 4 * clamped(p, s + 1) +
                  clamped(p, s + 2)) /
                 16;
    return out;
}

// Fine over coarse gradient peak of a pixel-averaged unit step at `edge` blurred by `sigma`.
double peak_ratio(double sigma, double edge) {
    Profile step{};
    for (int s = 0; s < kProfile; ++s) {
        const double e = (s + 0.5 - edge) / sigma;
        const double d = (s - 0.5 - edge) / sigma;
        step[s] = sigma * (integrated_cdf(e) - integrated_cdf(d));
    }
    const Profile fine = binomial3(step);
    const Profile coarse = binomial5(binomial5(fine));
    int at = 7;
    double largest = -1;
    for (int s = 7; s <= 50; ++s) {
        const double diff = std::fabs((coarse[s] - coarse[s - 2]) / 2);
        if (diff > largest) {
            largest = diff;
            at = s;
        }
    }
    return std::fabs((fine[at] - fine[at - 2]) / 2) / largest;
}

std::atomic<std::uint32_t> builds{0};
std::once_flag built;
EdgeWidthTable shared_table;

} // namespace

EdgeWidthTable make_edge_width_table() {
    EdgeWidthTable table{};
    std::array<double, kSigmas> sigma{}, rho{};
    for (int k = 0; k < kSigmas; ++k) {
        sigma[k] = 0.1 * std::pow(160.0, static_cast<double>(k) / 399.0);
        double sum = 0;
        for (int n = 0; n < 8; ++n)
            sum += peak_ratio(sigma[k], 27.5 + n / 8.0);
        rho[k] = sum / 8;
    }
    // A wider blur must never read as a larger ratio, or the search below could stop early.
    for (int k = kSigmas - 2; k >= 0; --k)
        rho[k] = std::max(rho[k], rho[k + 1]);
    for (int j = 0; j < 4096; ++j) {
        const double g = std::sqrt(1.0 + 8.0 * (j + 0.5) / 4096.0);
        int k = 0;
        while (k < kSigmas && !(g >= rho[k]))
            ++k;
        double width;
        if (k == kSigmas) {
            width = 16;
        } else if (k == 0) {
            width = sigma[0];
        } else {
            const double alpha = rho[k - 1] > rho[k] ? (rho[k - 1] - g) / (rho[k - 1] - rho[k]) : 0.0;
            width = std::exp(std::log(sigma[k - 1]) + alpha * (std::log(sigma[k]) - std::log(sigma[k - 1])));
        }
        const double bin = std::floor(std::log(4 * width) / kLnWidthStep);
        table[j] = static_cast<std::uint8_t>(std::clamp(bin, 0.0, static_cast<double>(kWidthBins - 1)));
    }
    return table;
}

const EdgeWidthTable& edge_width_table() {
    std::call_once(built, [] {
        shared_table = make_edge_width_table();
        builds.fetch_add(1, std::memory_order_relaxed);
    });
    return shared_table;
}

std::uint32_t edge_width_table_builds() {
    return builds.load(std::memory_order_relaxed);
}

} // namespace kesta::cull::analysis
