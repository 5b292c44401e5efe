// The question card: one or more questions with lettered options and a free-text option, paged
// with previous/next, submitted, skipped or answered by itself when its two minutes run out. With
// submitted answers it is the read-only record of what was answered.
import { createMemo, createSignal, For, onCleanup, onMount, Show } from 'solid-js';
import { exposeOnce } from '../conversation/exposure';
import { Icon } from '../conversation/icons';
import { useConversationServices } from '../conversation/services';
import type { Question } from '../model/message';
import * as t from '../texts';
import { kQuestionSeconds, kTickMs } from './countdown';
import { chooseCustom, chooseOption, collectAnswers, emptyDraft, isChosen, skipPattern, timeoutPattern, type QuestionDraft } from './questions';

export interface QuestionCardProps {
  questions: Question[];
  /** Given: the card is submitted from the start and shows these answers. */
  submittedAnswers?: Record<string, unknown>;
  busy?: boolean;
  initialRemaining?: number;
  /** False: no time limit (after a failed automatic answer). */
  timeLimit?: boolean;
  onSubmit?: (answers: Record<string, string>) => void;
  onAnswersChange?: (answers: Record<string, string>) => void;
}

const letter = (index: number) => String.fromCharCode(65 + index);

export function QuestionCard(props: QuestionCardProps) {
  const services = useConversationServices();
  const now = services.now ?? Date.now;
  const fromHistory = props.submittedAnswers !== undefined;
  const [index, setIndex] = createSignal(0);
  const [drafts, setDrafts] = createSignal<Record<string, QuestionDraft>>({});
  const [submitted, setSubmitted] = createSignal(fromHistory);
  const [finalAnswers, setFinalAnswers] = createSignal<Record<string, unknown>>(props.submittedAnswers ?? {});
  const [remaining, setRemaining] = createSignal(props.initialRemaining ?? kQuestionSeconds);
  const viewed = new Set<number>(!fromHistory && props.questions.length > 0 ? [0] : []);
  const customStarted = new Set<string>();
  let navigations = 0;
  const startedAt = now();
  let timer: ReturnType<typeof setInterval> | undefined;
  let card!: HTMLDivElement;

  const count = () => props.questions.length;
  const current = createMemo(() => props.questions[Math.min(index(), Math.max(0, count() - 1))]);
  const draftOf = (question: Question) => drafts()[question.question] ?? emptyDraft();
  const answers = () => collectAnswers(props.questions, drafts());
  const answeredCount = () => Object.values(answers()).filter((a) => a.trim() !== '').length;
  const customSelected = () => props.questions.filter((q) => draftOf(q).custom).length;
  const analytics = () => ({
    question_count: count(),
    viewed_count: viewed.size,
    answered_count: answeredCount(),
    current_index: count() > 0 ? Math.min(index(), count() - 1) + 1 : 0,
    elapsed_seconds: Math.round((now() - startedAt) / 1000),
    remaining_seconds: remaining(),
    navigation_count: navigations,
    has_custom_selected: customSelected() > 0,
    custom_selected_count: customSelected(),
    has_custom_answer: props.questions.some((q) => draftOf(q).custom && draftOf(q).customText.trim() !== ''),
  });
  const interaction = () => ({ questionCount: count(), answeredCount: answeredCount(), viewedCount: viewed.size, navigationCount: navigations });

  const stop = () => clearInterval(timer);

  function update(question: Question, change: (draft: QuestionDraft) => QuestionDraft) {
    setDrafts((all) => ({ ...all, [question.question]: change(draftOf(question)) }));
    props.onAnswersChange?.(answers());
  }

  function finish(result: Record<string, string>, event: string, extra: Record<string, unknown>) {
    if (submitted()) return;
    stop();
    services.track(event, { ...analytics(), ...extra });
    setSubmitted(true);
    setFinalAnswers(result);
    props.onSubmit?.(result);
  }
  const submit = () => finish(answers(), 'questionnaire_submitted', { outcome: 'submit', completed_all_questions: answeredCount() === count() });
  const skip = () => finish({}, 'questionnaire_skipped', { outcome: 'skip', skip_pattern: skipPattern(interaction()) });
  const timeOut = () => finish(answers(), 'questionnaire_timed_out', { outcome: 'timeout', timeout_pattern: timeoutPattern(interaction()) });

  function go(target: number, direction: 'previous' | 'next', method?: 'header' | 'primary') {
    if (target < 0 || target >= count()) return;
    navigations += 1;
    viewed.add(target);
    services.track(direction === 'previous' ? 'questionnaire_previous_clicked' : 'questionnaire_next_clicked', {
      ...analytics(),
      direction,
      ...(method ? { navigation_method: method } : {}),
      target_index: target + 1,
    });
    setIndex(target);
  }

  onMount(() => {
    exposeOnce(card, () => {
      if (fromHistory) services.track('questionnaire_result_exposed', { ...analytics(), result_source: 'history' });
      else if (submitted()) services.track('questionnaire_result_exposed', { ...analytics(), result_source: 'current_session' });
      else services.track('questionnaire_card_exposed', analytics());
    });
    if (fromHistory || props.timeLimit === false) return;
    if (remaining() <= 0) {
      timeOut();
      return;
    }
    timer = setInterval(() => {
      const next = remaining() - 1;
      setRemaining(Math.max(0, next));
      if (next <= 0) timeOut();
    }, kTickMs);
    onCleanup(stop);
  });

  const header = () => current()?.header || props.questions[0]?.header || '';
  const isLast = () => index() >= count() - 1;

  return (
    <div class="question-card" classList={{ submitted: submitted() }} ref={card}>
      <div class="card-header">
        <Icon name="question" size={16} class="card-status-icon" />
        <span class="card-title">{header()}</span>
        <Show when={!submitted()}>
          <span class="question-kind">{current()?.multi_select ? t.kQuestionMulti : t.kQuestionSingle}</span>
          <span class="question-nav">
            <button type="button" class="nav-button" disabled={index() === 0 || props.busy} onClick={() => go(index() - 1, 'previous')}>
              {t.kQuestionPrevious}
            </button>
            <span class="question-position">{count() > 0 ? `${Math.min(index(), count() - 1) + 1} / ${count()}` : '0 / 0'}</span>
            <button type="button" class="nav-button" disabled={isLast() || props.busy} onClick={() => go(index() + 1, 'next', 'header')}>
              {t.kQuestionNext}
            </button>
          </span>
        </Show>
      </div>
      <Show
        when={!submitted()}
        fallback={
          <div class="card-body question-results">
            <For each={props.questions}>
              {(question, i) => {
                const answer = () => {
                  const value = finalAnswers()[question.question];
                  return typeof value === 'string' ? value : value == null ? '' : String(value);
                };
                return (
                  <div class="question-result">
                    <div class="question-text">{`${i() + 1}. ${question.question}`}</div>
                    <div class="question-answer" classList={{ empty: answer().trim() === '' }}>
                      {answer().trim() || t.kQuestionNoPreference}
                    </div>
                  </div>
                );
              }}
            </For>
          </div>
        }
      >
        <div class="card-body">
          <Show when={current()}>
            {(question) => (
              <>
                <div class="question-text">{`${Math.min(index(), count() - 1) + 1}. ${question().question}`}</div>
                <div class="question-options">
                  <For each={question().options}>
                    {(option, i) => (
                      <button
                        type="button"
                        class="option"
                        classList={{ chosen: isChosen(question(), draftOf(question()), option.label) }}
                        disabled={props.busy}
                        onClick={() => {
                          const before = isChosen(question(), draftOf(question()), option.label);
                          update(question(), (d) => chooseOption(question(), d, option.label));
                          services.track('questionnaire_option_clicked', {
                            ...analytics(),
                            question_index: index() + 1,
                            answer_source: 'option',
                            multi_select: question().multi_select,
                            ...(question().multi_select ? { answer_action: before ? 'deselect' : 'select' } : {}),
                          });
                        }}
                      >
                        <span class="option-mark" />
                        <span class="option-label">
                          {`${letter(i())}. ${option.label}`}
                          <Show when={option.description}>
                            <span class="option-description">{option.description}</span>
                          </Show>
                        </span>
                      </button>
                    )}
                  </For>
                  <div class="option option-custom" classList={{ chosen: draftOf(question()).custom }}>
                    <button
                      type="button"
                      class="option-custom-toggle"
                      disabled={props.busy}
                      onClick={() => update(question(), (d) => chooseCustom(question(), d))}
                    >
                      <span class="option-mark" />
                      <span class="option-label">{`${letter(question().options.length)}. ${t.kQuestionCustom}`}</span>
                    </button>
                    <Show
                      when={draftOf(question()).custom}
                      fallback={<span class="option-custom-preview">{draftOf(question()).customText.trim() || t.kQuestionCustomPlaceholder}</span>}
                    >
                      <input
                        class="option-custom-input"
                        placeholder={t.kQuestionCustomPlaceholder}
                        value={draftOf(question()).customText}
                        disabled={props.busy}
                        onInput={(event) => {
                          const value = event.currentTarget.value;
                          if (!customStarted.has(question().question)) {
                            customStarted.add(question().question);
                            services.track('questionnaire_custom_input_started', {
                              ...analytics(),
                              question_index: index() + 1,
                              multi_select: question().multi_select,
                            });
                          }
                          update(question(), (d) => ({ ...d, customText: value }));
                        }}
                      />
                    </Show>
                  </div>
                </div>
              </>
            )}
          </Show>
          <div class="question-buttons">
            <button
              type="button"
              class="button-primary"
              disabled={props.busy || count() === 0}
              onClick={() => (isLast() ? submit() : go(index() + 1, 'next', 'primary'))}
            >
              {isLast() ? t.kQuestionSubmit : t.kQuestionContinue}
            </button>
            <button type="button" class="button-link" disabled={props.busy} onClick={skip}>
              {t.questionSkipAll(remaining())}
            </button>
          </div>
        </div>
      </Show>
    </div>
  );
}

