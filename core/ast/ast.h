// The template language's model and parser. The layer answers what a
// template declares, where each part of it was written and how it reads as
// a tree, and offers the model (`TemplateDecl`, expressions, the source
// map), the parsers of a document and of an expression, property paths and
// the visitor that walks every expression of a template.
#pragma once

#include "core/ast/model.h"
#include "core/ast/parse.h"
#include "core/ast/property.h"
#include "core/ast/visitor.h"
