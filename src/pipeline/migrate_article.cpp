#include "pipeline/migrate_article.hpp"

#include <new>
#include <stdexcept>
#include <utility>

#include "blog/endpoints.hpp"
#include "community/article_page.hpp"
#include "platform/console/console.hpp"
#include "platform/error.hpp"

namespace ferry::pipeline {

ArticleResult migrate_article(const settings::Context& context, Destination& destination,
                              const std::string& article_url, const PublishHooks& hooks,
                              const MediaOptions& media) {
  console::line("");
  console::line(article_url + " 파싱중..");
  community::ArticleRecord record = community::read_article(context, article_url);
  if (hooks.article_read) hooks.article_read(record);
  console::line(record.title + " " + blog::published_text(record.timestamp));
  destination.begin_article(article_url, record);

  ArticleResult result;
  MediaOutcome outcome = rehost_media(context, destination, std::move(record.content), media);
  if (!outcome.rehosted) {
    result.media_failed = true;
    result.media_failure = outcome.failure;
    return result;
  }
  RehostedBody& rehosted = *outcome.rehosted;
  result.kept_media = std::move(rehosted.kept);
  if (hooks.media_kept && !result.kept_media.empty()) hooks.media_kept(result.kept_media);
  console::line(destination.publishing_line());
  if (hooks.before_publish) hooks.before_publish();
  result.publication = destination.publish(record, rehosted.body);
  if (hooks.after_publish) hooks.after_publish(*result.publication);

  long long delay = context.settings().delay;
  console::line(std::to_string(delay) + "초 후에 파싱 시작합니다.");
  context.pause_between_articles(delay);
  return result;
}

std::string describe_failure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    return std::string(kind_name(e.kind())) + ": " + e.what();
  } catch (const std::bad_alloc& e) {
    return std::string("out of memory: ") + e.what();
  } catch (const std::length_error& e) {
    return std::string("length: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace ferry::pipeline
