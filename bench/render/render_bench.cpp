// What rendering adds to a page load: a layout holding 1,000 file entries (each with its buttons,
// checkbox and style element, the list page's breadcrumbs and actions around them), compacted as
// the package page is and as written, beside a status run over the same 1,000 files, which every
// load of that page makes first. Google Benchmark prints the time per page and per status run.
#include <benchmark/benchmark.h>

#include "uri/host_parser.hpp"
#include "app/ui/entry.hpp"
#include "app/ui/i18n.hpp"
#include "app/ui/layout.hpp"
#include "core/log.hpp"
#include "support/working_copy.hpp"

namespace {

using namespace zelto;
using namespace zelto::desk;
using bench::WorkingCopy;

constexpr std::size_t kFiles = 1'000;

WorkingCopy& working_copy() {
  static WorkingCopy copy(kFiles, 1024, false);
  return copy;
}

// The page's files as the installed-package page gathers them: every row installed and unchanged.
const std::vector<ui::EntryData>& entry_data() {
  static const std::vector<ui::EntryData> data = [] {
    auto uri = *uri::S3PackageUri::parse("zelto+s3://bench-bucket#package=team/data@1220abcdef0123456789");
    const Host host = *zelto::uri::host_from_text("catalog.example.com");
    std::vector<ui::EntryData> out;
    for (const auto& [name, row] : working_copy().table.rows()) {
      auto file = uri;
      file.path = row.name.text();
      auto url = *file.catalog_url(host);
      out.push_back(ui::EntryData{std::move(file), row.name.text(), std::move(url), row.size, ui::EntryState::Pristine});
    }
    return out;
  }();
  return data;
}

std::string render_page(ui::Form form) {
  static const ui::Template compact("bench", "<div class=\"list\">\n{{#entries}}\n{{{.}}}\n{{/entries}}\n</div>\n",
                                    ui::Form::Compact);
  static const ui::Template written("bench", "<div class=\"list\">\n{{#entries}}\n{{{.}}}\n{{/entries}}\n</div>\n",
                                    ui::Form::AsWritten);
  mstch::array entries;
  entries.reserve(kFiles);
  for (const auto& data : entry_data()) {
    ui::Entry entry = ui::entry_actions(data);
    entry.checkbox = ui::EntryCheckbox{true, true};
    std::string html;
    if (!ui::render_entry(entry, html)) return {};
    entries.emplace_back(std::move(html));
  }
  ui::Layout layout = ui::Layout::make(Globals{*Version::parse("0.9.3")});
  layout.breadcrumbs = ui::Breadcrumbs{{ui::BreadcrumbItem::link("", routes::Paths::installed_packages_list()),
                                        ui::BreadcrumbItem::current("team/data")}};
  layout.secondary_actions = std::vector<ui::Button>{
      ui::Button(ui::page_text("buttons.open_package_in_file_browser")).icon(ui::Icon::folder_open),
      ui::Button(ui::page_text("buttons.open_package_in_catalog")).icon(ui::Icon::open_in_browser),
      ui::Button(ui::page_text("buttons.uninstall_package")).icon(ui::Icon::block)};
  layout.primary_action = ui::Button(ui::page_text("installed_package.commit")).primary(true);
  auto html = layout.render(form == ui::Form::Compact ? compact : written, mstch::map{{"entries", std::move(entries)}});
  return html ? *html : std::string();
}

void run_render(benchmark::State& state, ui::Form form) {
  log::set_level(log::Level::Warn);
  (void)entry_data();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string html = render_page(form);
    if (html.empty()) {
      state.SkipWithError("rendering failed");
      break;
    }
    bytes = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFiles));
}

void BM_RenderPage1000EntriesCompacted(benchmark::State& state) { run_render(state, ui::Form::Compact); }
BENCHMARK(BM_RenderPage1000EntriesCompacted)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RenderPage1000EntriesAsWritten(benchmark::State& state) { run_render(state, ui::Form::AsWritten); }
BENCHMARK(BM_RenderPage1000EntriesAsWritten)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Status1000Files(benchmark::State& state) { bench::run_status(state, working_copy()); }
BENCHMARK(BM_Status1000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
