#pragma once
// The data API: aggregate, insert-or-update, delete and update on a collection named in the path.
#include <optional>
#include <string>

#include "platform/value/value.hpp"
#include "platform/web/handler.hpp"

namespace kokDB {

web::MaybeError vemora_sistem_db_agregate(web::Ctx& c);
web::MaybeError vemora_sistem_db_ekle(web::Ctx& c);
web::MaybeError vemora_sistem_db_sil(web::Ctx& c);
web::MaybeError vemora_sistem_db_guncelle(web::Ctx& c);

struct PipelineSonucu {
  value::List pipeline;
  std::optional<std::string> hata;
};
// Every stage must be an object; member order is kept.
PipelineSonucu convertStagesToPipeline(const value::List& stages);

}  // namespace kokDB
