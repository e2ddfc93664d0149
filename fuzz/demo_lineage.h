// The lineage builder both SQL targets analyse into: the stack acme/shop/dev
// with "demo" as its default project, as an export would set it up.
#pragma once

#include <string>
#include <utility>

#include "core/ast/model.h"
#include "core/sql_lineage/internal/builder.h"

namespace fuzz {

class DemoLineage {
 public:
  DemoLineage() : context_(demo_context(source_map_)), builder_(context_, std::string("demo"), {}) {}

  zemlor::sql_lineage::LineageBuilder& builder() { return builder_; }
  void finish() { (void)std::move(builder_).finish(); }

 private:
  static zemlor::sql_lineage::LineageExportContext demo_context(const zemlor::ast::SourceMap& map) {
    zemlor::sql_lineage::LineageExportContext context;
    context.organization = "acme";
    context.project = "shop";
    context.stack = "dev";
    context.source_map = &map;
    return context;
  }

  zemlor::ast::SourceMap source_map_;
  zemlor::sql_lineage::LineageExportContext context_;
  zemlor::sql_lineage::LineageBuilder builder_;
};

}  // namespace fuzz
