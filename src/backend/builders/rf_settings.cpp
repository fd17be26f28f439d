#include "backend/builders/rf_settings.hpp"

#include <algorithm>
#include <cmath>

#include "backend/capacity/empirical_forest.hpp"
#include "core/errors.hpp"
#include "core/pytext.hpp"

namespace quvenor::builders {

Capacities measure_capacities(const core::csv::Table& trainarr, std::span<const double> classbalance) {
    // The forests hold their rows attribute by attribute too: the build's memory stays below the
    // data meter's, whose forests go without.
    constexpr bool column_copies = true;
    Capacities capacities;
    capacities.MEC = static_cast<double>(capacity::measure_for_RF(trainarr, column_copies).true_MEC);
    // The random table is drawn straight into its halves.
    capacities.MEC_rf_random_data = static_cast<double>(
        capacity::measure_for_RF_of_random_data(trainarr, classbalance, column_copies).true_MEC);
    return capacities;
}

RFSettings rf_settings(std::size_t r, std::int64_t n_classes, const Capacities& capacities) {
    // The forest's risk: the random table's capacity against the real table's, in percent.
    const double rows = static_cast<double>(r);
    const double gen_ratio_rf = rows / capacities.MEC;
    const double empirical_zavadazi_rf = rows / capacities.MEC_rf_random_data;
    const double raw_risk = empirical_zavadazi_rf / gen_ratio_rf;
    RFSettings settings;
    settings.RF_risk = core::py::round(raw_risk * 100.0, 2);
    // Round limit, tree depth and learning rate from the class count, the capacity and the risk.
    settings.n_estimators = 100 * n_classes;
    const double depth = std::ceil(std::log(capacities.MEC / static_cast<double>(n_classes)));
    settings.max_depth = std::max<std::int64_t>(2, static_cast<std::int64_t>(depth));
    settings.learning_rate = std::max(1.0 - settings.RF_risk / 100.0, 0.02);
    settings.n_early_stopping_rounds = 10;
    return settings;
}

std::vector<double> class_balance(std::span<const double> labels) {
    std::vector<double> counts;
    for (double value : labels) {
        if (!std::isfinite(value)) throw core::ValueError("cannot convert float NaN or infinity to integer");
        const auto label = static_cast<std::int32_t>(value);
        if (label < 0) throw core::ValueError("'list' argument must have no negative elements");
        if (static_cast<std::size_t>(label) >= counts.size()) counts.resize(static_cast<std::size_t>(label) + 1);
        counts[static_cast<std::size_t>(label)] += 1;
    }
    for (double& c : counts) c /= static_cast<double>(labels.size());
    return counts;
}

core::Value importance_ranking(const std::vector<std::pair<std::string, double>>& gains) {
    // Attributes by descending gain, equal gains in the reverse of the booster's order.
    std::vector<std::pair<std::string, double>> ranked = gains;
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::reverse(ranked.begin(), ranked.end());
    double summy = 0;
    for (const auto& entry : ranked) summy += entry.second;
    if (!ranked.empty() && summy == 0) throw core::ZeroDivisionError("float division by zero");
    // Each attribute's share of the total gain, keyed by its number without the "f".
    core::Value shares = core::Value::dict();
    for (const auto& [name, gain] : ranked) {
        std::string key;
        for (char c : name) {
            if (c != 'f') key += c;
        }
        shares[core::Value(key)] = gain / summy;
    }
    return shares;
}

}  // namespace quvenor::builders
