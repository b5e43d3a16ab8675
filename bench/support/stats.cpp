// Percentiles, medians and tables.
#include "stats.h"

#include <algorithm>
#include <cstdio>

namespace bench {

// Reduces samples to figures and prints them as text. Among the doubles, NaN marks a missing
// value: percentile() drops it and fixed() turns it into a dash. RunTable::print() builds its
// lines as strings first, header, runs, then median and range, because a column's width is known
// only once its cells are formatted. Finished lines go out through say().
double percentile(std::vector<double> values, double p)
{
    // NaN has to go before the sort: it compares false with everything, which breaks the ordering
    // std::sort requires.
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    if (values.empty())
        return Missing;
    std::sort(values.begin(), values.end());
    // With four values, p = 50 gives rank 2 and picks values[1]; p = 0 gives rank 0, which the
    // clamp raises to 1 so that the index can't wrap below zero.
    const auto rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double percentileNs(const std::vector<int64_t> &ns, double p)
{
    std::vector<double> micros;
    micros.reserve(ns.size());
    for (const int64_t value : ns)
        micros.push_back(double(value) / 1000.0);
    return percentile(std::move(micros), p);
}

std::string fixed(double value, int decimals)
{
    if (std::isnan(value))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string ratio(double numerator, double denominator)
{
    if (std::isnan(numerator) || std::isnan(denominator) || denominator <= 0)
        return "-";
    return fixed(numerator / denominator, 2);
}

void say(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line so that progress shows at once even when stdout is a pipe or a file, which
    // is normally fully buffered.
    std::fflush(stdout);
}

void RunTable::print() const
{
    std::vector<std::vector<std::string>> lines;
    std::vector<std::string> header;
    for (const Column &column : m_columns)
        header.push_back(column.name);
    lines.push_back(header);
    for (const auto &row : m_rows) {
        std::vector<std::string> line;
        for (size_t i = 0; i < row.size(); ++i) {
            const int decimals = i < m_columns.size() ? m_columns[i].decimals : 0;
            line.push_back(row[i].isNumber() ? fixed(row[i].number, decimals) : row[i].text);
        }
        lines.push_back(line);
    }
    // A single run has no spread, so the summary lines appear from two rows on.
    if (m_rows.size() > 1) {
        std::vector<std::string> median{"median"}, range{"range"};
        // Starts at 1 because column 0 holds the labels of the two summary lines.
        for (size_t i = 1; i < m_columns.size(); ++i) {
            std::vector<double> values;
            bool numeric = true;
            for (const auto &row : m_rows) {
                // A missing number, a dash or a row too short is skipped; any other text blanks
                // the column's summary.
                if (i < row.size() && row[i].isNumber()) {
                    if (!std::isnan(row[i].number))
                        values.push_back(row[i].number);
                } else if (i < row.size() && row[i].text != "-")
                    numeric = false;
            }
            const int decimals = m_columns[i].decimals;
            if (!numeric || values.empty()) {
                median.push_back("");
                range.push_back("");
                continue;
            }
            std::sort(values.begin(), values.end());
            const size_t n = values.size();
            // Values 1, 2, 4, 9 give (2 + 4) / 2 = 3, where the nearest rank of percentile() would
            // give 2.
            const double middle = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
            median.push_back(fixed(middle, decimals));
            range.push_back(fixed(values.front(), decimals) + ".." + fixed(values.back(), decimals));
        }
        lines.push_back(median);
        lines.push_back(range);
    }
    std::vector<size_t> widths;
    for (const auto &line : lines) {
        for (size_t i = 0; i < line.size(); ++i) {
            if (i >= widths.size())
                widths.push_back(0);
            widths[i] = std::max(widths[i], line[i].size());
        }
    }
    for (const auto &line : lines) {
        std::string text;
        for (size_t i = 0; i < line.size(); ++i) {
            const std::string &cell = line[i];
            // widths[i] is the largest size in column i, so the subtraction can't go below zero.
            const std::string pad(widths[i] - cell.size(), ' ');
            if (i > 0)
                text += "  ";
            text += i == 0 ? cell + pad : pad + cell;
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        say(text);
    }
}

std::string joined(const std::vector<uint64_t> &values, char separator)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += separator;
        text += std::to_string(values[i]);
    }
    return text;
}

std::string joined(const std::vector<int64_t> &values, char separator)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += separator;
        text += values[i] < 0 ? "?" : std::to_string(values[i]);
    }
    return text;
}

} // namespace bench
