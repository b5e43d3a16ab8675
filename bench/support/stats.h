// Numbers and how they are printed: percentiles, the median and range over
// repeated runs, and plain text tables.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace bench {

inline constexpr double Missing = std::numeric_limits<double>::quiet_NaN();

// Nearest-rank percentile (p from 0 to 100); Missing when empty.
double percentile(std::vector<double> values, double p);
double percentileNs(const std::vector<int64_t> &ns, double p); // in microseconds
// "12.3" with the given decimals; "-" for Missing.
std::string fixed(double value, int decimals = 0);
std::string ratio(double numerator, double denominator); // "1.23", "-" when either is missing
void say(const std::string &line);
// "1234/1234/1234" from several counts ("?" for a negative one).
std::string joined(const std::vector<uint64_t> &values, char separator = '/');
std::string joined(const std::vector<int64_t> &values, char separator = '/');

// One cell of a table: a number (printed with its column's decimals) or text.
struct Cell
{
    Cell(double value) : number(value) {}
    Cell(int64_t value) : number(double(value)) {}
    Cell(uint64_t value) : number(double(value)) {}
    Cell(int value) : number(double(value)) {}
    Cell(std::string value) : text(std::move(value)) {}
    Cell(const char *value) : text(value) {}
    double number = Missing;
    std::string text;
    bool isNumber() const { return text.empty(); }
};

struct Column
{
    std::string name;
    int decimals = 0;
};

// A table with one row per run, then the median and the range (lowest to
// highest) of every numeric column over the runs. Columns sized to their
// widest cell, the first left-aligned.
class RunTable
{
public:
    explicit RunTable(std::vector<Column> columns) : m_columns(std::move(columns)) {}
    void add(std::vector<Cell> row) { m_rows.push_back(std::move(row)); }
    bool empty() const { return m_rows.empty(); }
    void print() const;

private:
    std::vector<Column> m_columns;
    std::vector<std::vector<Cell>> m_rows;
};

} // namespace bench
