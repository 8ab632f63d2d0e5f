import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslations } from '../../../i18n/locale_provider';
import { Icon } from '../../../shell/icons';
import { useSidebar } from '../../../state/meetings_store_provider';
import { CalendarStep } from './calendar_step';
import { ModelStep } from './model_step';
import {
  completeStep,
  kDismissedKey,
  readStoredOnboarding,
  type OnboardingStep,
  type StepKey,
} from './onboarding_state';
import { VacancyStep } from './vacancy_step';
import './onboarding.css';
import type { MessageKey } from '../../../i18n/message_keys';

// The first-run card of the home page: three set-up steps shown together, remembered in local storage.
export function OnboardingCard() {
  const t = useTranslations('onboarding');
  const { isCalendarConnected, meetings } = useSidebar();
  const [stored] = useState(() => readStoredOnboarding(localStorage));
  const [isVisible, setVisible] = useState(!stored.isDismissed && !stored.isCompleted);
  const [steps, setSteps] = useState<OnboardingStep[]>(stored.steps);
  const stepsRef = useRef(steps);

  const completeStepByKey = useCallback((key: StepKey) => {
    const next = completeStep(stepsRef.current, key, localStorage);
    if (next === stepsRef.current) return;
    stepsRef.current = next;
    setSteps(next);
  }, []);

  // Kept up even while the card is hidden, so the stored flags follow the calendar.
  useEffect(() => {
    if (isCalendarConnected) completeStepByKey('calendar');
  }, [isCalendarConnected, completeStepByKey]);

  if (!isVisible) return null;

  const dismiss = () => {
    localStorage.setItem(kDismissedKey, 'true');
    setVisible(false);
  };
  const round = steps.filter((s) => s.isCompleted).length;
  const bodies: Record<StepKey, (done: boolean) => React.ReactNode> = {
    model: (done) => <ModelStep done={done} round={round} complete={completeStepByKey} />,
    calendar: (done) => <CalendarStep done={done} round={round} complete={completeStepByKey} />,
    vacancy: (done) => <VacancyStep done={done} round={round} complete={completeStepByKey} />,
  };
  const titles: Record<StepKey, MessageKey<'onboarding'>> = {
    model: 'stepModel',
    calendar: 'stepCalendar',
    vacancy: 'stepVacancy',
  };

  return (
    <section className="onboarding-card" aria-labelledby="onboarding-title">
      {meetings.length > 0 && (
        <button
          type="button"
          className="btn btn-ghost btn-icon-sm onboarding-close"
          aria-label={t('closeOnboarding')}
          onClick={dismiss}
        >
          <Icon name="cross" size={14} />
        </button>
      )}
      <h2 id="onboarding-title" className="onboarding-title">
        {t('welcome')}
      </h2>
      <p className="onboarding-description">{t('welcomeDescription')}</p>
      <ol className="onboarding-steps">
        {steps.map((step, i) => (
          <li key={step.id} className="onboarding-step" data-step={step.key} data-done={step.isCompleted}>
            <span className="onboarding-rail" aria-hidden="true">
              <span className={step.isCompleted ? 'onboarding-circle done' : 'onboarding-circle'}>
                {step.isCompleted ? <Icon name="check" size={16} /> : step.id}
              </span>
              {i < steps.length - 1 && (
                <span className={step.isCompleted ? 'onboarding-line done' : 'onboarding-line'} />
              )}
            </span>
            <div className="onboarding-step-main">
              <h3 className="onboarding-step-title">{t(titles[step.key])}</h3>
              <div className="onboarding-step-body">{bodies[step.key](step.isCompleted)}</div>
            </div>
          </li>
        ))}
      </ol>
    </section>
  );
}
